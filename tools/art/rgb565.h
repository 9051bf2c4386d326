// RGB565 conversion for the artwork: ordered dithering from 8-bit-scale
// channels, the colour key rule, and the exact 565 -> 888 expansion used for
// PNG export. No drawing library needed, so other tools can link it.
#pragma once

#include <cstdint>

namespace art {

constexpr uint16_t kKeyPixel = 0x07E0;   // transparent in keyed images
constexpr uint16_t kKeyNudged = 0x07C0;  // an opaque pure green is stored as this
constexpr double kOpaqueAlpha = 0.5;     // alpha below this becomes the key

struct Rgb888 {
  uint8_t r;
  uint8_t g;
  uint8_t b;
};

// r8 = r5 << 3 | r5 >> 2, g8 = g6 << 2 | g6 >> 4, b8 likewise.
Rgb888 expandRgb565(uint16_t pixel);

// Threshold of the 8 x 8 ordered dither at pixel (x, y), strictly inside 0..1.
double ditherThreshold(int x, int y);

// Packs one opaque pixel. Channels are on the 0..255 scale (fractions allowed,
// clamped). Between two neighbouring expanded levels the value is rounded up
// where its fraction of the step exceeds the dither threshold, so an exact
// expansion always packs back to its own 565 value. A result of exactly the
// key is nudged to kKeyNudged.
uint16_t packRgb565(double r, double g, double b, int x, int y);

// Like packRgb565, but alpha (0..1) below one half gives the key.
uint16_t packKeyedRgb565(double r, double g, double b, double alpha, int x, int y);

// Converts 8-bit RGBA rows (straight colour, not premultiplied) into 565
// words. With keyed off, alpha is ignored.
void packImage(const uint8_t* rgba, int width, int height, int stride, bool keyed, uint16_t* out);

}  // namespace art
