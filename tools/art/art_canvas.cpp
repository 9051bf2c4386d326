/*
 * Implements the pixel work of the artwork generator: blending into float images, converting Cairo
 * surfaces, periodic noise and a seeded random generator. Drawing goes to a Cairo surface,
 * imageFromSurface() turns it into an Image, and alphaOfImage() takes its coverage. Image colours
 * are premultiplied throughout, while Rgb values are plain until they are blended. Noise and
 * random numbers depend only on their seeds and arguments, so equal input gives equal pictures.
 */
#include "art_canvas.h"

#include <algorithm>
#include <cmath>

namespace art {

// t is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate.
Rgb mixRgb(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

Rgb scaleRgb(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }

Rgb hexRgb(uint32_t rgb) { return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f}; }

void Image::blendOver(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
  alpha = std::min(alpha, 1.0f);
  Rgba& d = at(x, y);
  const float keep = 1 - alpha;
  // The plain colour is multiplied by alpha here to match the premultiplied pixel. An alpha of
  // 0.25 over an opaque pixel gives 0.25 + 1 * 0.75 = 1, so it stays opaque.
  d.r = c.r * alpha + d.r * keep;
  d.g = c.g * alpha + d.g * keep;
  d.b = c.b * alpha + d.b * keep;
  d.a = alpha + d.a * keep;
}

void Image::drawOver(const Image& top, int dx, int dy) {
  for (int y = 0; y < top.height; ++y) {
    for (int x = 0; x < top.width; ++x) {
      const int tx = x + dx, ty = y + dy;
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      const Rgba& s = top.at(x, y);
      Rgba& d = at(tx, ty);
      const float keep = 1 - s.a;
      // The source is already premultiplied, and multiplying by its alpha again would darken soft
      // edges.
      d.r = s.r + d.r * keep;
      d.g = s.g + d.g * keep;
      d.b = s.b + d.b * keep;
      d.a = s.a + d.a * keep;
    }
  }
}

// The caller owns the surface and must destroy it; imageFromSurface() only reads it.
cairo_surface_t* newSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

Image imageFromSurface(cairo_surface_t* surface) {
  // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Image image(w, h);
  for (int y = 0; y < h; ++y) {
    // The stride is in bytes and may exceed the width times four, so each row is found from it.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<long>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      image.at(x, y) = {((p >> 16) & 255) / 255.0f, ((p >> 8) & 255) / 255.0f, (p & 255) / 255.0f, (p >> 24) / 255.0f};
    }
  }
  return image;
}

Mask alphaOfImage(const Image& image) {
  Mask mask(image.width, image.height);
  for (size_t i = 0; i < mask.values.size(); ++i) mask.values[i] = image.pixels[i].a;
  return mask;
}

namespace {
uint32_t hashCell(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}
// Runs from 0 to 1 with no slope at either end, which keeps the lattice lines from showing as
// creases.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
}  // namespace

PeriodicNoise::PeriodicNoise(int cells, uint32_t seed) : cells_(cells) {
  gradX_.resize(static_cast<size_t>(cells) * cells);
  gradY_.resize(gradX_.size());
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      // The low 16 bits of the hash choose an angle within one full turn, so every gradient has
      // length 1.
      const double angle = (hashCell(x, y, seed) & 0xFFFF) / 65536.0 * 6.283185307179586;
      gradX_[y * cells + x] = std::cos(angle);
      gradY_[y * cells + x] = std::sin(angle);
    }
}

double PeriodicNoise::at(double x, double y) const {
  const double scale = cells_ / 256.0;
  double fx = x * scale, fy = y * scale;
  // floor() also wraps negative positions: with 8 cells, x = -4 gives -0.125, which becomes 7.875,
  // between cells 7 and 0.
  fx -= std::floor(fx / cells_) * cells_;
  fy -= std::floor(fy / cells_) * cells_;
  // The remainder matters when rounding lifts a tiny negative position to exactly cells_.
  const int x0 = static_cast<int>(fx) % cells_, y0 = static_cast<int>(fy) % cells_;
  const int x1 = (x0 + 1) % cells_, y1 = (y0 + 1) % cells_;
  const double tx = fx - std::floor(fx), ty = fy - std::floor(fy);
  auto dot = [&](int cx, int cy, double ox, double oy) {
    return gradX_[cy * cells_ + cx] * ox + gradY_[cy * cells_ + cx] * oy;
  };
  const double a = dot(x0, y0, tx, ty), b = dot(x1, y0, tx - 1, ty);
  const double c = dot(x0, y1, tx, ty - 1), d = dot(x1, y1, tx - 1, ty - 1);
  const double u = fade(tx), v = fade(ty);
  // Unit gradients reach only about 0.707 in two dimensions, and 1.41 stretches that to about 1.
  return 1.41 * ((a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v);
}

std::vector<PeriodicNoise> makeOctaves(int baseCells, int count, uint32_t seed) {
  std::vector<PeriodicNoise> octaves;
  // Base 4 with 3 octaves gives 4, 8 and 16 cells. Each gets its own seed so that their patterns
  // do not line up.
  for (int i = 0; i < count; ++i) octaves.emplace_back(baseCells << i, seed + 977 * i);
  return octaves;
}

double sumOctaves(const std::vector<PeriodicNoise>& octaves, double x, double y) {
  double sum = 0, weight = 1, total = 0;
  for (const PeriodicNoise& n : octaves) {
    sum += n.at(x, y) * weight;
    total += weight;
    weight *= 0.5;
  }
  // Dividing by the summed weights, 1.75 for three octaves, keeps the range of a single one. At
  // least one octave is needed.
  return sum / total;
}

uint32_t ArtRandom::next() {
  // The state wraps at 32 bits. Its low bits repeat after short cycles, so the lowest eight are
  // dropped and 24 remain.
  state_ = state_ * 1664525u + 1013904223u;
  return state_ >> 8;
}

// The largest value is 0xFFFFFF / 0x1000000, so the result stays below 1.
double ArtRandom::uniform() { return (next() & 0xFFFFFF) / double(0x1000000); }

}  // namespace art
