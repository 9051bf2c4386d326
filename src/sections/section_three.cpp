// Section three timeline, on the second module as it plays on from section
// two. The tunnel, the figure's frame and the scroll advance every pass.
#include "sections/section_three.h"

#include "pixel/blits.h"
#include "sections/assets.h"
#include "sections/sections.h"
#include "sections/sprites.h"
#include "sections/tunnel.h"
#include "sections/warp.h"
#include "show/show.h"
#include "timing/frame_pacer.h"
#include "video/presenter.h"

uint16_t ClosingLogo[kClosingLogoWidth * kClosingLogoHeight];

namespace {
constexpr int kShadowX = 229;
constexpr int kFigureX = 234;
constexpr uint16_t kClosingLogoX = 50;
constexpr uint16_t kClosingLogoY = 45;

// Runs passes until the song reaches position threshold. If it is already there, nothing is
// stepped or drawn.
void runPhase(uint32_t threshold) {
  while (playStatus.position < threshold) {
    stepTunnel();
    // Counts every pass, drawn or not, so skipped frames do not slow the figure's animation.
    ++spriteClock;
    if (FramePacer::nextFrame()) {
      drawTunnelFrame(playStatus, spriteClock);
      Presenter::waitForRetrace();
      Presenter::present(BackBuffer);
    }
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }
}
}  // namespace

int shadowTop(const PlayStatus& status) {
  // Rises two pixels a row, from 213 at row 0 to 87 at row 63, which leads into the resting 85.
  if (status.position == 8) return 213 - 2 * static_cast<int>(patternRow(status.row));
  return status.position == 9 ? 85 : 86;
}

int figureTop(const PlayStatus& status) {
  // The same climb: 218 at row 0, 92 at row 63, then 91 at rest.
  if (status.position == 10) return 218 - 2 * static_cast<int>(patternRow(status.row));
  return 91;
}

void drawTunnelFrame(const PlayStatus& status, uint32_t clock) {
  mapLitTunnel();
  const uint32_t row = patternRow(status.row);
  const int frame = spriteFrame(clock);
  const uint32_t position = status.position;
  if (position == 6) {
    fadeBuffer(BackBuffer, static_cast<uint8_t>(row / 2));
    return;
  }
  // Position 7 shows the plain lit tunnel, between the fade-in and the shadow's entry.
  if (position < 8 || position > 13) return;
  drawSpriteShadow(frame, kShadowX, shadowTop(status));
  if (position < 10) return;
  drawSprite(frame, kFigureX, figureTop(status));
  if (position == 13) {
    // The scene is dimmed before the logo is blended in, so the logo escapes the fade. At row 40
    // the scene is at level 11 and the logo at 20.
    fadeBuffer(BackBuffer, static_cast<uint8_t>(31 - row / 2));
    blendKeyed(BackBuffer, kClosingLogoX, kClosingLogoY, ClosingLogo, kClosingLogoWidth, kClosingLogoHeight,
               static_cast<uint8_t>(row / 2));
  }
}

void runSectionThree() {
  buildTunnelMap();
  buildLightMap();

  // One find, then the frames one after another.
  if (library != nullptr && library->file != nullptr) {
    library->find("fluteboy.dat");
    for (int frame = 0; frame < kSpriteFrameCount; ++frame) {
      library->readWords(SpriteFrames + frame * kSpritePixels, kSpritePixels);
    }
  }
  // Replaces the texture that section one loaded into the same buffer.
  loadAsset("p3_txtr.raw", Texture256, kTextureSize * kTextureSize);
  loadAsset("p3_bvklg.raw", ClosingLogo, kClosingLogoWidth * kClosingLogoHeight);

  pathStep = 0;
  scrollV = 0;
  scrollU = 0;
  // false keeps currentPlay as it is; the call is still needed to read the status and start the
  // pacer.
  startSection(false);

  // Each call takes up where the last one stopped. What is drawn depends on the position in
  // drawTunnelFrame, not on which call is running.
  runPhase(8);
  runPhase(10);
  runPhase(12);
  runPhase(14);
}
