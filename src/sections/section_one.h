// Section one: the warning picture, then the warp with a fading caption and
// the jittering title logo with its echo, faded out at position 4.
#pragma once

#include <cstdint>

#include "show/asset_table.h"

#include "sound/sound_system.h"

constexpr int kCaptionWidth = showAsset("p1_pres.raw").width;  // 247 x 35
constexpr int kCaptionHeight = showAsset("p1_pres.raw").height;
constexpr int kTitleLogoWidth = showAsset("p1_kavro.raw").width;  // 204 x 97
constexpr int kTitleLogoHeight = showAsset("p1_kavro.raw").height;

extern uint16_t PresPicture[kCaptionWidth * kCaptionHeight];
extern uint16_t TitleLogo[kTitleLogoWidth * kTitleLogoHeight];

struct LogoPlace {
  uint16_t x;
  uint16_t y;
};
// Where the logo was last drawn: its echo goes there next time.
extern LogoPlace logoPlace;

// Level of the caption for a pass of the first loop (positions 0 and 1).
uint8_t captionLevel(const PlayStatus& status);
// Level of the logo for a drawn pass of the second loop (positions 2 to 4).
uint8_t logoLevel(const PlayStatus& status);

// The drawing of one pass of each loop into BackBuffer: the warp at the
// current pathStep, then the overlays. The logo pass draws its jitter from
// nextRandom and moves logoPlace.
void drawCaptionFrame(uint8_t level);
void drawLogoFrame(const PlayStatus& status);
