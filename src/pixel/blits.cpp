// Keyed cross-fade and whole-picture fade, all through FadeTable: no
// multiply or divide per pixel, no clipping (callers keep inside).
#include "pixel/blits.h"

#include "pixel/fade_table.h"

namespace {
constexpr uint16_t kKeyPixel = 0x07E0;
constexpr int kRowPixels = 320;
constexpr int kPicturePixelCount = 64000;
}  // namespace

void blendKeyed(uint16_t* destination, uint16_t x, uint16_t y, const uint16_t* image, uint8_t width,
                uint8_t height, uint8_t level) {
  if (level < kMinBlendLevel) return;
  // Callers stay within 31; anything above would index past the table.
  if (level > 31) level = 31;
  // Weights 31 - level and level add up to 31/32, so channel sums never
  // carry into the next field.
  const uint8_t under = static_cast<uint8_t>(31 - level);
  uint16_t* row = destination + static_cast<uint32_t>(y) * kRowPixels + x;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint16_t source = *image++;
      if (source == kKeyPixel) continue;
      row[c] = static_cast<uint16_t>(fadePixel(row[c], under) + fadePixel(source, level));
    }
    row += kRowPixels;
  }
}

void fadeBuffer(uint16_t* picture, uint8_t level) {
  if (level > kFullLevel) level = kFullLevel;
  for (int i = 0; i < kPicturePixelCount; ++i) picture[i] = fadePixel(picture[i], level);
}
