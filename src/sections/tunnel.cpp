/*
 * Precomputes the tunnel's per-pixel tables, so that a frame needs only a scroll step and one
 * texture pass. buildTunnelMap fills the shared TexCoordMap and buildLightMap fills LightMap; both
 * must run before the first lit frame. stepTunnel moves scrollU and scrollV, which the texture
 * pass adds to the coordinates.
 */
#include "sections/tunnel.h"

#include <cmath>

#include "pixel/fade_table.h"
#include "pixel/pixel_clones.h"
#include "sections/warp.h"
#include "show/show.h"

uint16_t LightMap[320 * 200];

void buildTunnelMap() {
  for (int x = 0; x < 320; ++x) {
    for (int y = 0; y < 200; ++y) {
      const int dx = x - 160;
      const int dy = y - 100;
      uint16_t entry = 0;  // the centre: no direction, no division
      if (dx != 0 || dy != 0) {
        // dx first: angle 0 points straight down the screen.
        const double w = std::atan2(static_cast<double>(dx), static_cast<double>(dy));
        const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy));
        // Three waves per turn: at r = 100 the depth swings between 20 and 60. Near the centre it
        // passes 255 and wraps in the low byte.
        const int32_t depth = static_cast<int32_t>(((std::cos(w * 3) * 2000) + 4000) / r);
        const int32_t angle = static_cast<int32_t>(w * 40.74366543152525);
        entry = static_cast<uint16_t>((static_cast<uint8_t>(angle) << 8) | static_cast<uint8_t>(depth));
      }
      TexCoordMap[y * 320 + x] = entry;
    }
  }
}

void buildLightMap() {
  const double k = 0.005555555555555555;
  for (int x = 0; x < 320; ++x) {
    for (int y = 0; y < 200; ++y) {
      const double sx = k * (x - 160);
      const double sy = k * (y - 100);
      float f = static_cast<float>(1 - std::sqrt(sx * sx + sy * sy));
      if (f < 0) f = 0;
      int32_t a = static_cast<int32_t>(f * 31);
      if (a > 31) a = 31;
      if (a < 0) a = 0;
      // Inverted, so the centre gets level 0, black, and the corners, about 189 pixels out, level
      // 31.
      LightMap[y * 320 + x] = static_cast<uint16_t>((31 - a) << 5);
    }
  }
}

void stepTunnel() {
  const uint8_t k = pathStep;
  // 254 at step 0, 0 at step 128; the byte's wrap closes the swing.
  scrollV = static_cast<uint8_t>(static_cast<int32_t>((std::cos((k * kPi) * 0.0078125) + 1) * 127));
  pathStep = static_cast<uint8_t>(k + 1);
  scrollU = static_cast<uint8_t>(scrollU + 4);
}

KAVRO_PIXEL_CLONES
void applyLightTo(uint16_t* picture) {
  // An entry is its level x 32, so << 6 makes it the level's fraction.
  for (int n = 0; n < 64000; ++n) picture[n] = scalePixelBy(picture[n], static_cast<uint16_t>(LightMap[n] << 6));
}

void applyLight() { applyLightTo(BackBuffer); }

void mapLitTunnel() { mapLitTextureInto(BackBuffer, LightMap); }
