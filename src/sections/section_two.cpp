// Section two timeline. Every pass makes one ripple step, drawn or not; a
// pass that draws reads the status at its end, a skipped one does not.
#include "sections/section_two.h"

#include <cmath>

#include "pixel/blits.h"
#include "sections/assets.h"
#include "sections/ripple.h"
#include "sections/sections.h"
#include "sections/warp.h"
#include "show/asset_table.h"
#include "show/show.h"
#include "timing/frame_pacer.h"
#include "video/presenter.h"

namespace {
// Sizes from the table of the show's pictures.
constexpr ShowAsset kCodeTitle = showAsset("p2_tco~1.raw"), kCodeNames = showAsset("p2_aco~1.raw");
constexpr ShowAsset kMusicTitle = showAsset("p2_tmu~1.raw"), kMusicNames = showAsset("p2_amu~1.raw");
constexpr ShowAsset kGraphicsTitle = showAsset("p2_tgfx.raw"), kGraphicsNames = showAsset("p2_agfx.raw");
uint16_t CodeTitle[kCodeTitle.words()];
uint16_t CodeNames[kCodeNames.words()];
uint16_t MusicTitle[kMusicTitle.words()];
uint16_t MusicNames[kMusicNames.words()];
uint16_t GraphicsNames[kGraphicsNames.words()];
uint16_t GraphicsTitle[kGraphicsTitle.words()];

// The sizes are narrowed to the 8 bits blendKeyed takes, so an overlay may be at most 255 pixels
// wide and high.
constexpr OverlayImage overlay(const ShowAsset& asset, uint16_t* pixels) {
  return {asset.name, pixels, uint8_t(asset.width), uint8_t(asset.height)};
}

constexpr uint16_t kFirstImageX = 10;
constexpr int kRevealEnd = 200;
}  // namespace

const OverlayPair OverlayPairs[3] = {
    {overlay(kCodeTitle, CodeTitle), overlay(kCodeNames, CodeNames), 176},
    {overlay(kMusicTitle, MusicTitle), overlay(kMusicNames, MusicNames), 172},
    {overlay(kGraphicsTitle, GraphicsTitle), overlay(kGraphicsNames, GraphicsNames), 126},
};

// Returns the whole part of the scale, at most 200, and grows the scale by a tenth for the next
// pass. From 1.0 the first eight calls return 1, the ninth 2, and the 57th is the first to return
// 200. Growth stops there, so the float stays bounded.
int advanceReveal(float& scrollScale) {
  int scrollRow = static_cast<int>(scrollScale);
  if (scrollRow < kRevealEnd) scrollScale = static_cast<float>(static_cast<double>(scrollScale) * 1.1);
  if (scrollRow > kRevealEnd) scrollRow = kRevealEnd;
  return scrollRow;
}

uint8_t pairLevel(uint32_t row) {
  const double rowValue = static_cast<double>(patternRow(row));
  // One cosine wave over the pattern: 0 at row 0, a peak near 30 at row 32, and back to 0 by row
  // 63. Each pair thus fades in and out within its own position.
  return static_cast<uint8_t>(static_cast<int32_t>((std::cos((rowValue + 32) * kPi * 0.03125) + 1) * 15));
}

void drawPairsFrame(const PlayStatus& status) {
  refract(SecondBuffer);
  // Keeps the index below within the three pairs: positions 1 to 3 become 0 to 2.
  if (status.position < 1 || status.position > 3) return;
  const OverlayPair& pair = OverlayPairs[status.position - 1];
  const uint16_t row = static_cast<uint16_t>(patternRow(status.row));
  const uint8_t level = pairLevel(row);
  // The first image slides down one pixel a row at a fixed x, while the second slides right from x
  // 20 to 83 at a fixed y.
  blendKeyed(SecondBuffer, kFirstImageX, row, pair.first.pixels, pair.first.width, pair.first.height, level);
  blendKeyed(SecondBuffer, static_cast<uint16_t>(row + 20), pair.secondY, pair.second.pixels, pair.second.width,
             pair.second.height, level);
}

void drawWaterFadeFrame(const PlayStatus& status) {
  refract(SecondBuffer);
  // Position 4 shows the water at full brightness; position 5 takes it from level 31 down to 0.
  if (status.position == 5) fadeBuffer(SecondBuffer, static_cast<uint8_t>(31 - patternRow(status.row) / 2));
}

void runSectionTwo() {
  float scrollScale = 1.0f;
  // Library order: the graphics pair's second image comes before its first.
  const OverlayImage* loadOrder[] = {&OverlayPairs[0].first,  &OverlayPairs[0].second, &OverlayPairs[1].first,
                                     &OverlayPairs[1].second, &OverlayPairs[2].second, &OverlayPairs[2].first};
  for (const OverlayImage* image : loadOrder) {
    loadAsset(image->name, image->pixels, static_cast<uint32_t>(image->width) * image->height);
  }
  loadAsset("p2_bgpic.raw", PictureBuffer, kPicturePixels);
  // Flattens the water, since a replay would otherwise begin with the waves of the last run.
  resetRipple();
  startSection(true);

  while (playStatus.position < 1) {
    // Advanced before the frame test, so the reveal keeps its pace when frames are skipped.
    const int scrollRow = advanceReveal(scrollScale);
    rippleStep();
    // A skipped pass leaves playStatus as it was, so only a drawn pass can end the loop.
    if (!FramePacer::nextFrame()) continue;
    refract(SecondBuffer);
    Presenter::waitForRetrace();
    // The picture shown starts scrollRow rows into FrameArea, so each larger value moves the view
    // further down it.
    Presenter::present(FrameArea + scrollRow * kPictureWidth);
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }

  while (playStatus.position < 4) {
    rippleStep();
    if (!FramePacer::nextFrame()) continue;
    drawPairsFrame(playStatus);
    Presenter::waitForRetrace();
    Presenter::present(SecondBuffer);
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }

  while (playStatus.position < 6) {
    rippleStep();
    if (!FramePacer::nextFrame()) continue;
    drawWaterFadeFrame(playStatus);
    Presenter::waitForRetrace();
    Presenter::present(SecondBuffer);
    SoundSystem::queryStatus(currentPlay, &playStatus);
  }
}
