// Drawing helpers of the artwork generator: float images and coverage
// masks, Cairo surfaces, periodic noise and a small random generator. The
// lettering has its own pixel fonts (art_font.h).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace art {

// Premultiplied colour, channels 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

Rgb mixRgb(Rgb a, Rgb b, float t);
Rgb scaleRgb(Rgb c, float s);
Rgb hexRgb(uint32_t rgb);  // 0xRRGGBB

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;

  Image() = default;
  Image(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h) {}
  Rgba& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  const Rgba& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Puts colour c with coverage alpha over pixel (x, y).
  void blendOver(int x, int y, Rgb c, float alpha);
  // Puts another image over this one at (dx, dy).
  void drawOver(const Image& top, int dx = 0, int dy = 0);
};

struct Mask {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Mask() = default;
  Mask(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h) {}
  float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  // Zero outside the mask.
  float get(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0.0f : values[static_cast<size_t>(y) * width + x];
  }
};

// Cairo surface helpers.
cairo_surface_t* newSurface(int width, int height);
Image imageFromSurface(cairo_surface_t* surface);
Mask alphaOfImage(const Image& image);

// Periodic gradient noise on a 256-wide square; cells must divide 256.
class PeriodicNoise {
 public:
  PeriodicNoise(int cells, uint32_t seed);
  // x, y in texture pixels (any value; wraps at 256). Result about -1..1.
  double at(double x, double y) const;

 private:
  int cells_;
  std::vector<double> gradX_, gradY_;
};

// Sum of octaves from baseCells, each with twice the cells and half the weight.
double sumOctaves(const std::vector<PeriodicNoise>& octaves, double x, double y);
std::vector<PeriodicNoise> makeOctaves(int baseCells, int count, uint32_t seed);

// Small deterministic generator for the artwork's own random choices.
class ArtRandom {
 public:
  explicit ArtRandom(uint32_t seed) : state_(seed) {}
  uint32_t next();
  double uniform();  // 0..1
 private:
  uint32_t state_;
};

}  // namespace art
