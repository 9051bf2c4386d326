// Keyed cross-fade and whole-picture fade. The channels are scaled with
// scalePixelBy (scalePixel at full level), which give FadeTable's values,
// so that the loops vectorise; no clipping (callers keep inside).
#include "pixel/blits.h"

#include "pixel/fade_table.h"
#include "pixel/pixel_clones.h"

namespace {
constexpr uint16_t kKeyPixel = 0x07E0;
constexpr int kRowPixels = 320;
constexpr int kPicturePixelCount = 64000;
}  // namespace

KAVRO_PIXEL_CLONES
void blendKeyed(uint16_t* destination, uint16_t x, uint16_t y, const uint16_t* image, uint8_t width, uint8_t height,
                uint8_t level) {
  if (level < kMinBlendLevel) return;
  // Callers stay within 31; anything above would index past the table.
  if (level > 31) level = 31;
  // Weights 31 - level and level add up to 31/32, so channel sums never
  // carry into the next field.
  const uint16_t over = levelFraction(level);
  const uint16_t under = levelFraction(static_cast<uint16_t>(31 - level));
  uint16_t* row = destination + static_cast<uint32_t>(y) * kRowPixels + x;
  for (int r = 0; r < height; ++r) {
    // Every pixel of the row is computed and the keyed ones keep what was
    // there: a select, not a branch, so the row runs as vectors.
    for (int c = 0; c < width; ++c) {
      const uint16_t source = image[c];
      const uint16_t blended = static_cast<uint16_t>(scalePixelBy(row[c], under) + scalePixelBy(source, over));
      row[c] = source == kKeyPixel ? row[c] : blended;
    }
    image += width;
    row += kRowPixels;
  }
}

KAVRO_PIXEL_CLONES
void fadeBuffer(uint16_t* picture, uint8_t level) {
  if (level >= kFullLevel) {
    for (int i = 0; i < kPicturePixelCount; ++i) picture[i] = scalePixel(picture[i], kFullLevel);
    return;
  }
  const uint16_t fraction = levelFraction(level);
  for (int i = 0; i < kPicturePixelCount; ++i) picture[i] = scalePixelBy(picture[i], fraction);
}
