// Section three: the lit tunnel fades in, a shadow and then the figure rise
// into the bottom-right corner, and the scene fades out under the closing
// logo.
#pragma once

#include <cstdint>

#include "show/asset_table.h"

#include "sound/sound_system.h"

constexpr int kClosingLogoWidth = showAsset("p3_bvklg.raw").width;  // 220 x 106
constexpr int kClosingLogoHeight = showAsset("p3_bvklg.raw").height;

extern uint16_t ClosingLogo[kClosingLogoWidth * kClosingLogoHeight];

// Top rows of the shadow and the figure for a status (rising at positions 8
// and 10, at rest after).
int shadowTop(const PlayStatus& status);
int figureTop(const PlayStatus& status);

// One drawn pass into BackBuffer: tunnel, light, then the additions of the
// status's position with the figure frame of clock.
void drawTunnelFrame(const PlayStatus& status, uint32_t clock);
