/*
 * Turns 8-bit-scale colour into RGB565 words with an ordered dither, and expands such words back
 * to 888. Image packing walks the rows and hands each pixel with its coordinates to the
 * single-pixel packers, which round each channel against a threshold taken from the position. No
 * state is kept between calls, so the same colour at the same position gives the same word.
 */
#include "rgb565.h"

#include <algorithm>
#include <cmath>

namespace art {
namespace {

// Classic 8 x 8 Bayer index matrix.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Copying the top bits into the low ones makes the range reach both ends: 0 stays 0 and 31 becomes
// 248 | 7 = 255.
int expand5(int v) { return v << 3 | v >> 2; }
int expand6(int v) { return v << 2 | v >> 4; }

// Finds the level whose expansion is the largest not above value, then
// rounds up by the fraction of the step to the next level.
int quantizeChannel(double value, int maxLevel, int (*expand)(int), double threshold) {
  if (!(value > 0.0)) return 0;  // also catches NaN
  if (value >= 255.0) return maxLevel;
  // This is only a first guess, since expanded levels are not evenly spaced; the loops below
  // settle it. For 100 with maxLevel 31 the guess is 12, which expands to 99; level 13 expands to
  // 107, so the fraction is 1/8.
  int level = static_cast<int>(value * maxLevel / 255.0);
  while (level > 0 && expand(level) > value) --level;
  while (level < maxLevel && expand(level + 1) <= value) ++level;
  if (level == maxLevel) return level;
  const double low = expand(level);
  const double fraction = (value - low) / (expand(level + 1) - low);
  return fraction > threshold ? level + 1 : level;
}

}  // namespace

Rgb888 expandRgb565(uint16_t pixel) {
  const int r = pixel >> 11, g = (pixel >> 5) & 63, b = pixel & 31;
  return {static_cast<uint8_t>(expand5(r)), static_cast<uint8_t>(expand6(g)), static_cast<uint8_t>(expand5(b))};
}

double ditherThreshold(int x, int y) { return (kBayer[y & 7][x & 7] + 0.5) / 64.0; }

uint16_t packRgb565(double r, double g, double b, int x, int y) {
  const double t = ditherThreshold(x, y);
  const int r5 = quantizeChannel(r, 31, expand5, t);
  const int g6 = quantizeChannel(g, 63, expand6, t);
  const int b5 = quantizeChannel(b, 31, expand5, t);
  const auto pixel = static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
  // The key is full green, so the nudge lowers green from 63 to 62. It applies to opaque images
  // too.
  return pixel == kKeyPixel ? kKeyNudged : pixel;
}

uint16_t packKeyedRgb565(double r, double g, double b, double alpha, int x, int y) {
  // Written as a negated test so that a NaN alpha also gives the key. From byte alpha, 127 is
  // keyed and 128 is kept.
  if (!(alpha >= kOpaqueAlpha)) return kKeyPixel;
  return packRgb565(r, g, b, x, y);
}

void packImage(const uint8_t* rgba, int width, int height, int stride, bool keyed, uint16_t* out) {
  for (int y = 0; y < height; ++y) {
    // The stride counts bytes, so source rows may be padded, while out is filled without gaps and
    // needs width * height words.
    const uint8_t* row = rgba + static_cast<long>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + 4 * x;
      *out++ = keyed ? packKeyedRgb565(p[0], p[1], p[2], p[3] / 255.0, x, y) : packRgb565(p[0], p[1], p[2], x, y);
    }
  }
}

}  // namespace art
