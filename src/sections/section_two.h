// Section two: the background under the water scrolls into view, three
// pairs of overlays fade in and out with the pattern, then the water alone
// and a fade to black.
#pragma once

#include <cstdint>

#include "sound/sound_system.h"

struct OverlayImage {
  const char* name;
  uint16_t* pixels;
  uint8_t width;
  uint8_t height;
};

// First image at (10, row), second at (row + 20, secondY).
struct OverlayPair {
  OverlayImage first;
  OverlayImage second;
  uint16_t secondY;
};

// The pairs of song positions 1, 2 and 3.
extern const OverlayPair OverlayPairs[3];

// The reveal's scroll: returns this pass's scrollRow (1..200) and speeds
// the scale up while it is below 200.
int advanceReveal(float& scrollScale);

// Blend level of both images of a pair at a pattern row: 0..30.
uint8_t pairLevel(uint32_t row);

// The drawing of one pass into SecondBuffer, for the status of the pass.
void drawPairsFrame(const PlayStatus& status);
void drawWaterFadeFrame(const PlayStatus& status);
