// Section one timeline. Phases follow the song position; levels follow the
// row of the status read at the end of the previous pass.
#include "sections/section_one.h"

#include <algorithm>

#include "machine/platform.h"
#include "pixel/blits.h"
#include "sections/assets.h"
#include "sections/sections.h"
#include "sections/warp.h"
#include "show/show.h"
#include "timing/frame_pacer.h"
#include "video/presenter.h"

uint16_t PresPicture[kCaptionWidth * kCaptionHeight];
uint16_t TitleLogo[kTitleLogoWidth * kTitleLogoHeight];
LogoPlace logoPlace = {56, 50};

namespace {
constexpr uint16_t kCaptionX = 35;
constexpr uint16_t kCaptionY = 85;
constexpr uint16_t kLogoX = 56;
constexpr uint16_t kLogoY = 50;
constexpr uint32_t kWarningMicroseconds = 4000000;
}  // namespace

uint8_t captionLevel(const PlayStatus& status) {
  const uint32_t row = patternRow(status.row);
  // Position 1 fades out from 31 at row 0 to 0 at row 63; otherwise the level climbs from 0 to 31.
  // blendKeyed draws nothing below level 3, so a rising caption first shows at row 6.
  return static_cast<uint8_t>(status.position == 1 ? 31 - row / 2 : row / 2);
}

uint8_t logoLevel(const PlayStatus& status) {
  if (status.position != 2) return 31;
  // Signed, so that rows 0 to 7 go negative and clamp to 0 instead of wrapping round. The level
  // reaches 31 at row 39.
  const int level = static_cast<int>(patternRow(status.row)) - 8;
  return static_cast<uint8_t>(std::clamp(level, 0, 31));
}

void drawCaptionFrame(uint8_t level) {
  mapWarp();
  blendKeyed(BackBuffer, kCaptionX, kCaptionY, PresPicture, kCaptionWidth, kCaptionHeight, level);
}

void drawLogoFrame(const PlayStatus& status) {
  mapWarp();
  const uint8_t level = logoLevel(status);
  // Two statements fix the order of the random draws, x before y. Each adds 0 to 5 pixels.
  const uint16_t x = static_cast<uint16_t>(nextRandom() % 6 + kLogoX);
  const uint16_t y = static_cast<uint16_t>(nextRandom() % 6 + kLogoY);
  // The echo goes first, so the new logo lies over it. Full level 31 gives it 15; a logo level
  // below 6 halves to less than 3 and leaves no echo.
  blendKeyed(BackBuffer, logoPlace.x, logoPlace.y, TitleLogo, kTitleLogoWidth, kTitleLogoHeight,
             static_cast<uint8_t>(level / 2));
  blendKeyed(BackBuffer, x, y, TitleLogo, kTitleLogoWidth, kTitleLogoHeight, level);
  logoPlace = {x, y};
  // After both logos, so the whole frame goes dark together.
  if (status.position == 4) {
    fadeBuffer(BackBuffer, static_cast<uint8_t>(31 - patternRow(status.row) / 2));
  }
}

void runSectionOne() {
  loadAsset("p1_warn.raw", PictureBuffer, kPicturePixels);
  loadAsset("p1_pres.raw", PresPicture, kCaptionWidth * kCaptionHeight);
  loadAsset("p1_txtr.raw", Texture256, kTextureSize * kTextureSize);
  loadAsset("p1_kavro.raw", TitleLogo, kTitleLogoWidth * kTitleLogoHeight);

  buildWarpTables();
  buildWarpPath();
  // Section three uses these counters too, and the show can be played again, so each run sets its
  // own start.
  pathStep = 0;
  scrollU = 0;
  scrollV = 0;

  // The warning picture, shown once with no retrace wait and no Esc test.
  Presenter::present(PictureBuffer);
  machine::biosWait(kWarningMicroseconds);

  startSection(true);

  while (playStatus.position < 2) {
    const uint8_t level = captionLevel(playStatus);
    // Stepped on skipped frames as well, so the warp's speed does not depend on how many frames
    // are drawn.
    stepWarp();
    if (FramePacer::nextFrame()) {
      drawCaptionFrame(level);
      Presenter::waitForRetrace();
      Presenter::present(BackBuffer);
    }
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }

  // Gives the first echo a fixed place; after a replay it would otherwise appear where the last
  // run left the logo.
  logoPlace = {kLogoX, kLogoY};
  while (playStatus.position < 5) {
    stepWarp();
    if (FramePacer::nextFrame()) {
      drawLogoFrame(playStatus);
      Presenter::waitForRetrace();
      Presenter::present(BackBuffer);
    }
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }
}
