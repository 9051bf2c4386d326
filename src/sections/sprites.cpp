// Rows outside the picture are skipped: the figure and its shadow rise in
// from below the bottom edge.
#include "sections/sprites.h"

#include <algorithm>

#include "pixel/pixel_clones.h"
#include "show/show.h"

uint16_t SpriteFrames[kSpriteFrameCount * kSpritePixels];
uint32_t spriteClock = 0;

namespace {
// Every pixel of the frame placed with its top-left corner at (x, y)
// becomes op(source pixel, destination pixel), except under the key, which
// keeps what was there; the rows that fall outside BackBuffer are skipped.
// A select, not a branch, so the rows run as vectors.
template <typename Op>
inline void forEachSpritePixel(int frame, int x, int y, Op op) {
  const uint16_t* pixels = SpriteFrames + frame * kSpritePixels;
  const int first = std::max(0, -y);
  const int last = std::min(kSpriteHeight, kPictureHeight - y);
  for (int j = first; j < last; ++j) {
    const uint16_t* __restrict source = pixels + j * kSpriteWidth;
    uint16_t* __restrict row = BackBuffer + (y + j) * kPictureWidth + x;
    for (int i = 0; i < kSpriteWidth; ++i) {
      const uint16_t s = source[i];
      const uint16_t d = row[i];
      row[i] = s != kColorKey ? op(s, d) : d;
    }
  }
}
}  // namespace

KAVRO_PIXEL_CLONES
void drawSprite(int frame, int x, int y) {
  forEachSpritePixel(frame, x, y, [](uint16_t s, uint16_t) { return s; });
}

KAVRO_PIXEL_CLONES
void drawSpriteShadow(int frame, int x, int y) {
  // The mask drops the bit each field's shift pushed into the next.
  forEachSpritePixel(frame, x, y, [](uint16_t, uint16_t d) { return static_cast<uint16_t>((d >> 1) & 0x7BEF); });
}
