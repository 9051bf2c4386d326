// The one table behind every brightness change: scaled red and blue for each
// level in the first half, scaled green in the second.
#include "pixel/fade_table.h"

uint16_t FadeTable[kFadeTableEntries];

void buildFadeTable() {
  for (uint32_t level = 0; level < kFadeLevels; ++level) {
    for (uint32_t red = 0; red < 32; ++red) {
      for (uint32_t blue = 0; blue < 32; ++blue) {
        FadeTable[red << 11 | level << 5 | blue] =
            static_cast<uint16_t>(((red * level) / 32) << 11 | ((blue * level) / 32));
      }
    }
  }
  for (uint32_t level = 0; level < kFadeLevels; ++level) {
    for (uint32_t green = 0; green < 32; ++green) {
      FadeTable[65536 + level * 32 + green] = static_cast<uint16_t>(((green * level) / 16) << 5);
    }
  }
}
