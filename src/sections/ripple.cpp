// Integer wave: two generations, arithmetic shifts for the halving and the
// damping, and rows that run on into their neighbours at the side edges.
#include "sections/ripple.h"

#include <algorithm>

#include "pixel/pixel_clones.h"
#include "show/show.h"

HeightField RippleFields[2];
int32_t* currentField = RippleFields[0];
int32_t* previousField = RippleFields[1];

void resetRipple() {
  std::fill(RippleFields[0], RippleFields[0] + kFieldCells, 0);
  std::fill(RippleFields[1], RippleFields[1] + kFieldCells, 0);
  currentField = RippleFields[0];
  previousField = RippleFields[1];
}

void dropRandom() {
  if (nextRandom() % 10 == 0) {
    const uint32_t row = nextRandom() % 200;
    const uint32_t column = nextRandom() % 320;
    currentField[row * 320 + column] = kDropHeight;
  }
}

void rippleStep() {
  dropRandom();
  propagateRipple();
}

KAVRO_PIXEL_CLONES
void propagateRipple() {
  std::swap(currentField, previousField);
  int32_t* __restrict cur = currentField;
  const int32_t* __restrict prev = previousField;
  std::fill(cur, cur + 320, 0);
  std::fill(cur + 199 * 320, cur + kFieldCells, 0);
  // >> on negative int32 is an arithmetic shift (floor) in C++20.
  for (int i = 320; i < 199 * 320; ++i) {
    const int32_t n = ((prev[i - 320] + prev[i + 320] + prev[i - 1] + prev[i + 1]) >> 1) - cur[i];
    cur[i] = n - (n >> 4);
  }
}

KAVRO_PIXEL_CLONES
void refractFrom(uint16_t* destination, const uint16_t* background) {
  const int32_t* cur = currentField;
  // Two passes a row: the clamped sample indices, plain arithmetic that
  // runs as vectors, then the fetches, which cannot. An index fits in 16
  // bits (at most 63,999), half the traffic of a full word.
  uint16_t sample[320];
  for (int y = 1; y < 199; ++y) {
    const int32_t* __restrict here = cur + y * 320;
    for (int x = 0; x < 320; ++x) {
      const int32_t dx = (here[x - 1] - here[x + 1]) >> 3;
      const int32_t dy = (here[x - 320] - here[x + 320]) >> 3;
      const int32_t sx = std::clamp(x + 1 + dx, 0, 319);
      const int32_t sy = std::clamp(y + 1 + dy, 0, 199);
      sample[x] = static_cast<uint16_t>(sy * 320 + sx);
    }
    uint16_t* __restrict out = destination + y * 320;
    // Unrolled: the fetches of eight pixels in flight at once.
#pragma GCC unroll 8
    for (int x = 0; x < 320; ++x) out[x] = background[sample[x]];
  }
}

void refract(uint16_t* destination) { refractFrom(destination, PictureBuffer); }
