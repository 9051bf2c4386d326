// Section two timeline. Every pass makes one ripple step, drawn or not; a
// pass that draws reads the status at its end, a skipped one does not.
#include "sections/section_two.h"

#include <cmath>

#include "show/show.h"
#include "pixel/blits.h"
#include "sections/assets.h"
#include "sections/ripple.h"
#include "sections/sections.h"
#include "sections/warp.h"
#include "timing/frame_pacer.h"
#include "video/presenter.h"

namespace {
uint16_t CodeTitle[148 * 36];
uint16_t CodeNames[67 * 23];
uint16_t MusicTitle[123 * 34];
uint16_t MusicNames[193 * 27];
uint16_t GraphicsNames[207 * 73];
uint16_t GraphicsTitle[80 * 38];

constexpr uint16_t kFirstImageX = 10;
constexpr int kRevealEnd = 200;
}  // namespace

const OverlayPair OverlayPairs[3] = {
    {{"p2_tco~1.raw", CodeTitle, 148, 36}, {"p2_aco~1.raw", CodeNames, 67, 23}, 176},
    {{"p2_tmu~1.raw", MusicTitle, 123, 34}, {"p2_amu~1.raw", MusicNames, 193, 27}, 172},
    {{"p2_tgfx.raw", GraphicsTitle, 80, 38}, {"p2_agfx.raw", GraphicsNames, 207, 73}, 126},
};

int advanceReveal(float& scrollScale) {
  int scrollRow = static_cast<int>(scrollScale);
  if (scrollRow < kRevealEnd) scrollScale = static_cast<float>(static_cast<double>(scrollScale) * 1.1);
  if (scrollRow > kRevealEnd) scrollRow = kRevealEnd;
  return scrollRow;
}

uint8_t pairLevel(uint32_t row) {
  const double rowValue = static_cast<double>(patternRow(row));
  return static_cast<uint8_t>(static_cast<int32_t>((std::cos((rowValue + 32) * kPi * 0.03125) + 1) * 15));
}

void drawPairsFrame(const PlayStatus& status) {
  refract(SecondBuffer);
  if (status.position < 1 || status.position > 3) return;
  const OverlayPair& pair = OverlayPairs[status.position - 1];
  const uint16_t row = static_cast<uint16_t>(patternRow(status.row));
  const uint8_t level = pairLevel(row);
  blendKeyed(SecondBuffer, kFirstImageX, row, pair.first.pixels, pair.first.width, pair.first.height, level);
  blendKeyed(SecondBuffer, static_cast<uint16_t>(row + 20), pair.secondY, pair.second.pixels, pair.second.width,
             pair.second.height, level);
}

void drawWaterFadeFrame(const PlayStatus& status) {
  refract(SecondBuffer);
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
  resetRipple();
  startSection(true);

  while (playStatus.position < 1) {
    const int scrollRow = advanceReveal(scrollScale);
    rippleStep();
    if (!FramePacer::nextFrame()) continue;
    refract(SecondBuffer);
    Presenter::waitForRetrace();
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
