// Rows outside the picture are skipped: the figure and its shadow rise in
// from below the bottom edge.
#include "sections/sprites.h"

#include <algorithm>

#include "show/show.h"

uint16_t SpriteFrames[kSpriteFrameCount * kSpritePixels];
uint32_t spriteClock = 0;

namespace {
// Calls op(source pixel, destination pixel) for every non-key pixel of the
// frame placed with its top-left corner at (x, y), skipping the rows that
// fall outside BackBuffer.
template <typename Op>
void forEachSpritePixel(int frame, int x, int y, Op op) {
  const uint16_t* pixels = SpriteFrames + frame * kSpritePixels;
  const int first = std::max(0, -y);
  const int last = std::min(kSpriteHeight, kPictureHeight - y);
  for (int j = first; j < last; ++j) {
    const uint16_t* source = pixels + j * kSpriteWidth;
    uint16_t* row = BackBuffer + (y + j) * kPictureWidth + x;
    for (int i = 0; i < kSpriteWidth; ++i) {
      if (source[i] != kColorKey) op(source[i], row[i]);
    }
  }
}
}  // namespace

void drawSprite(int frame, int x, int y) {
  forEachSpritePixel(frame, x, y, [](uint16_t s, uint16_t& d) { d = s; });
}

void drawSpriteShadow(int frame, int x, int y) {
  // The mask drops the bit each field's shift pushed into the next.
  forEachSpritePixel(frame, x, y, [](uint16_t, uint16_t& d) { d = static_cast<uint16_t>((d >> 1) & 0x7BEF); });
}
