#include "art_canvas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace art {

Rgb mixRgb(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scaleRgb(Rgb c, float s) { return {c.r * s, c.g * s, c.b * s}; }

Rgb hexRgb(uint32_t rgb) {
  return {((rgb >> 16) & 255) / 255.0f, ((rgb >> 8) & 255) / 255.0f, (rgb & 255) / 255.0f};
}

void Image::blendOver(int x, int y, Rgb c, float alpha) {
  if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
  alpha = std::min(alpha, 1.0f);
  Rgba& d = at(x, y);
  const float keep = 1 - alpha;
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
      d.r = s.r + d.r * keep;
      d.g = s.g + d.g * keep;
      d.b = s.b + d.b * keep;
      d.a = s.a + d.a * keep;
    }
  }
}

cairo_surface_t* newSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

Image imageFromSurface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Image image(w, h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<long>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      image.at(x, y) = {((p >> 16) & 255) / 255.0f, ((p >> 8) & 255) / 255.0f, (p & 255) / 255.0f,
                        (p >> 24) / 255.0f};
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

// Fixed font options so the lettering does not depend on the desktop's
// fontconfig taste.
void setFontOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

PangoLayout* makeLayout(cairo_t* cr, const std::string& text, const char* font, double size, double spacing,
                        bool centred) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  setFontOptions(pango_layout_get_context(layout));
  pango_layout_context_changed(layout);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  pango_layout_set_spacing(layout, static_cast<int>(spacing * PANGO_SCALE));
  pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  pango_layout_set_markup(layout, text.c_str(), -1);
  return layout;
}

}  // namespace

Mask drawTextMask(int width, int height, const std::string& text, const char* font, const TextFit& fit) {
  cairo_surface_t* surface = newSurface(width, height);
  cairo_t* cr = cairo_create(surface);
  const double kSize = 100;
  PangoLayout* layout = makeLayout(cr, text, font, kSize, fit.lineSpacing, true);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const double inkX = ink.x / double(PANGO_SCALE), inkY = ink.y / double(PANGO_SCALE);
  const double inkW = ink.width / double(PANGO_SCALE), inkH = ink.height / double(PANGO_SCALE);
  // Shear widens the ink by slant * height.
  const double shearW = inkW + std::fabs(fit.slant) * inkH;
  const double availW = width - 2 * fit.padX, availH = height - 2 * fit.padY;
  double sx = availW / shearW, sy = availH / inkH;
  const double uniform = std::min(sx, sy);
  sx = std::min(sx, uniform * fit.maxStretch);
  sy = std::min(sy, uniform * fit.maxStretch);
  // Centre the (sheared) ink box.
  const double boxW = shearW * sx, boxH = inkH * sy;
  const double left = (width - boxW) / 2, top = (height - boxH) / 2;
  // x' = sx * x - shear * y + x0: the top leans right for a positive slant,
  // so the ink's leftmost point is its bottom-left corner (top-left for a
  // negative slant).
  const double shear = fit.slant * sx;
  const double leanY = fit.slant >= 0 ? inkY + inkH : inkY;
  cairo_matrix_t m;
  cairo_matrix_init(&m, sx, 0, -shear, sy, left - sx * inkX + shear * leanY, top - sy * inkY);
  cairo_set_matrix(cr, &m);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_destroy(cr);
  Mask mask = alphaOfImage(imageFromSurface(surface));
  cairo_surface_destroy(surface);
  return mask;
}

void drawTextFitted(cairo_t* cr, double x, double y, double width, double height, const std::string& text,
                    const char* font, double maxSize, bool centred) {
  const double kSize = 100;
  PangoLayout* layout = makeLayout(cr, text, font, kSize, 0, centred);
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const double lw = logical.width / double(PANGO_SCALE), lh = logical.height / double(PANGO_SCALE);
  double s = std::min(width / lw, height / lh);
  s = std::min(s, maxSize / kSize);
  cairo_save(cr);
  const double dx = centred ? x + (width - lw * s) / 2 : x;
  const double dy = y + (height - lh * s) / 2;
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, s, s);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

Mask blurMask(const Mask& mask, float radius) {
  if (radius <= 0) return mask;
  const int r = static_cast<int>(std::ceil(radius * 2.5f));
  std::vector<float> kernel(2 * r + 1);
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += kernel[i + r] = std::exp(-0.5f * i * i / (radius * radius));
  for (float& k : kernel) k /= sum;
  Mask tmp(mask.width, mask.height), out(mask.width, mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      float v = 0;
      for (int i = -r; i <= r; ++i) v += kernel[i + r] * mask.get(x + i, y);
      tmp.at(x, y) = v;
    }
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      float v = 0;
      for (int i = -r; i <= r; ++i) v += kernel[i + r] * tmp.get(x, y + i);
      out.at(x, y) = v;
    }
  return out;
}

Mask dilateMask(const Mask& mask, float radius) {
  const int r = static_cast<int>(std::ceil(radius));
  Mask out(mask.width, mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) {
      float best = 0;
      for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i) {
          const float d = std::sqrt(float(i * i + j * j));
          if (d > radius + 0.5f) continue;
          // Soft rim on the last half pixel keeps the outline antialiased.
          const float w = std::clamp(radius + 0.5f - d, 0.0f, 1.0f);
          best = std::max(best, mask.get(x + i, y + j) * w);
        }
      out.at(x, y) = best;
    }
  return out;
}

Mask shiftMask(const Mask& mask, int dx, int dy) {
  Mask out(mask.width, mask.height);
  for (int y = 0; y < mask.height; ++y)
    for (int x = 0; x < mask.width; ++x) out.at(x, y) = mask.get(x - dx, y - dy);
  return out;
}

Mask subtractMask(const Mask& a, const Mask& b) {
  Mask out = a;
  for (size_t i = 0; i < out.values.size(); ++i) out.values[i] *= 1 - b.values[i];
  return out;
}

void paintMask(Image& image, const Mask& mask, const std::function<Rgb(int, int)>& fill) {
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const float m = mask.get(x, y);
      if (m > 0) image.blendOver(x, y, fill(x, y), m);
    }
}

Image bevelLetters(const Mask& letters, const std::function<Rgb(float, int, int)>& fill, const BevelStyle& style) {
  const Mask height = blurMask(letters, style.bevelRadius);
  int top = letters.height, bottom = 0;
  for (int y = 0; y < letters.height; ++y)
    for (int x = 0; x < letters.width; ++x)
      if (letters.get(x, y) > 0.5f) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  const float span = std::max(1, bottom - top);
  // Light from the upper left and a little in front.
  float lx = -0.55f, ly = -0.7f, lz = 0.75f;
  const float ln = std::sqrt(lx * lx + ly * ly + lz * lz);
  lx /= ln, ly /= ln, lz /= ln;
  Image out(letters.width, letters.height);
  for (int y = 0; y < letters.height; ++y)
    for (int x = 0; x < letters.width; ++x) {
      const float m = letters.get(x, y);
      if (m <= 0) continue;
      const float gx = (height.get(x + 1, y) - height.get(x - 1, y)) * 0.5f * style.depth;
      const float gy = (height.get(x, y + 1) - height.get(x, y - 1)) * 0.5f * style.depth;
      float nx = -gx, ny = -gy, nz = 1;
      const float nn = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= nn, ny /= nn, nz /= nn;
      const float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
      // Half vector between the light and a viewer straight in front.
      float hx = lx, hy = ly, hz = lz + 1;
      const float hn = std::sqrt(hx * hx + hy * hy + hz * hz);
      hx /= hn, hy /= hn, hz /= hn;
      const float spec = std::pow(std::max(0.0f, nx * hx + ny * hy + nz * hz), style.shininess);
      const Rgb base = fill(std::clamp((y - top) / span, 0.0f, 1.0f), x, y);
      const float light = style.ambient + style.diffuse * diffuse;
      Rgb c{base.r * light + spec * style.specular, base.g * light + spec * style.specular,
            base.b * light + spec * style.specular};
      c.r = std::min(c.r, 1.0f), c.g = std::min(c.g, 1.0f), c.b = std::min(c.b, 1.0f);
      out.blendOver(x, y, c, m);
    }
  return out;
}

namespace {
uint32_t hashCell(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
}  // namespace

PeriodicNoise::PeriodicNoise(int cells, uint32_t seed) : cells_(cells) {
  gradX_.resize(static_cast<size_t>(cells) * cells);
  gradY_.resize(gradX_.size());
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      const double angle = (hashCell(x, y, seed) & 0xFFFF) / 65536.0 * 6.283185307179586;
      gradX_[y * cells + x] = std::cos(angle);
      gradY_[y * cells + x] = std::sin(angle);
    }
}

double PeriodicNoise::at(double x, double y) const {
  const double scale = cells_ / 256.0;
  double fx = x * scale, fy = y * scale;
  fx -= std::floor(fx / cells_) * cells_;
  fy -= std::floor(fy / cells_) * cells_;
  const int x0 = static_cast<int>(fx) % cells_, y0 = static_cast<int>(fy) % cells_;
  const int x1 = (x0 + 1) % cells_, y1 = (y0 + 1) % cells_;
  const double tx = fx - std::floor(fx), ty = fy - std::floor(fy);
  auto dot = [&](int cx, int cy, double ox, double oy) {
    return gradX_[cy * cells_ + cx] * ox + gradY_[cy * cells_ + cx] * oy;
  };
  const double a = dot(x0, y0, tx, ty), b = dot(x1, y0, tx - 1, ty);
  const double c = dot(x0, y1, tx, ty - 1), d = dot(x1, y1, tx - 1, ty - 1);
  const double u = fade(tx), v = fade(ty);
  return 1.41 * ((a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v);
}

std::vector<PeriodicNoise> makeOctaves(int baseCells, int count, uint32_t seed) {
  std::vector<PeriodicNoise> octaves;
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
  return sum / total;
}

uint32_t ArtRandom::next() {
  state_ = state_ * 1664525u + 1013904223u;
  return state_ >> 8;
}

double ArtRandom::uniform() { return (next() & 0xFFFFFF) / double(0x1000000); }

}  // namespace art
