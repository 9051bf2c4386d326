// Rows outside the picture are skipped: the figure and its shadow rise in
// from below the bottom edge.
#include "sections/sprites.h"

#include <algorithm>

#include "app/show.h"

uint16_t SpriteFrames[kSpriteFrameCount * kSpritePixels];
uint32_t spriteClock = 0;

namespace {
// Rows j of the frame that land inside BackBuffer when its top is at y.
void visibleRows(int y, int* first, int* last) {
  *first = std::max(0, -y);
  *last = std::min(kSpriteHeight, kPictureHeight - y);
}
}  // namespace

void drawSprite(int frame, int x, int y) {
  const uint16_t* pixels = SpriteFrames + frame * kSpritePixels;
  int first, last;
  visibleRows(y, &first, &last);
  for (int j = first; j < last; ++j) {
    const uint16_t* source = pixels + j * kSpriteWidth;
    uint16_t* row = BackBuffer + (y + j) * kPictureWidth + x;
    for (int i = 0; i < kSpriteWidth; ++i) {
      if (source[i] != kColorKey) row[i] = source[i];
    }
  }
}

void drawSpriteShadow(int frame, int x, int y) {
  const uint16_t* pixels = SpriteFrames + frame * kSpritePixels;
  int first, last;
  visibleRows(y, &first, &last);
  for (int j = first; j < last; ++j) {
    const uint16_t* source = pixels + j * kSpriteWidth;
    uint16_t* row = BackBuffer + (y + j) * kPictureWidth + x;
    for (int i = 0; i < kSpriteWidth; ++i) {
      // The mask drops the bit each field's shift pushed into the next.
      if (source[i] != kColorKey) row[i] = static_cast<uint16_t>((row[i] >> 1) & 0x7BEF);
    }
  }
}
