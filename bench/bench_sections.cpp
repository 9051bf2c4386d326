// One drawn frame of each phase of each section, against a plain copy of
// one picture (128,000 bytes) as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "show/show.h"
#include "pixel/blits.h"
#include "pixel/fade_table.h"
#include "sections/ripple.h"
#include "sections/section_one.h"
#include "sections/section_three.h"
#include "sections/section_two.h"
#include "sections/sprites.h"
#include "sections/tunnel.h"
#include "sections/warp.h"

namespace {

PlayStatus status(uint32_t position, uint32_t row) {
  PlayStatus s{};
  s.position = position;
  s.row = row;
  return s;
}

// Noise with about one pixel in four keyed, like a drawn overlay.
void fillImage(uint16_t* pixels, size_t count, uint32_t seed, bool keyed) {
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = keyed && (seed >> 30) == 0 ? kColorKey : static_cast<uint16_t>(seed >> 16);
  }
}

struct Stage {
  std::vector<uint16_t> area = std::vector<uint16_t>(2 * kPicturePixels);
  Stage() {
    FrameArea = area.data();
    BackBuffer = area.data();
    SecondBuffer = area.data() + kPicturePixels;
    buildFadeTable();
    buildWarpTables();
    buildWarpPath();
    fillImage(Texture256, 65536, 1, false);
    fillImage(PictureBuffer, kPicturePixels, 2, false);
    fillImage(PresPicture, std::size(PresPicture), 3, true);
    fillImage(TitleLogo, std::size(TitleLogo), 4, true);
    fillImage(ClosingLogo, std::size(ClosingLogo), 5, true);
    fillImage(SpriteFrames, std::size(SpriteFrames), 6, true);
    for (const OverlayPair& pair : OverlayPairs) {
      fillImage(pair.first.pixels, pair.first.width * pair.first.height, 7, true);
      fillImage(pair.second.pixels, pair.second.width * pair.second.height, 8, true);
    }
    resetRipple();
    for (int step = 0; step < 200; ++step) rippleStep();  // a surface with rings on it
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

void BM_CopyPicture(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    std::memcpy(SecondBuffer, BackBuffer, 128000);
    benchmark::ClobberMemory();
  }
}

void warpFrame() {
  stepWarp();
  renderWarpCoords();
  mapTexture();
}

void BM_SectionOneCaption(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    warpFrame();
    blendKeyed(BackBuffer, 35, 85, PresPicture, kCaptionWidth, kCaptionHeight, 16);
    benchmark::ClobberMemory();
  }
}

void BM_SectionOneLogos(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    stepWarp();
    drawLogoFrame(status(3, 10));
    benchmark::ClobberMemory();
  }
}

void BM_SectionOneLogosFade(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    stepWarp();
    drawLogoFrame(status(4, 20));
    benchmark::ClobberMemory();
  }
}

void BM_SectionTwoWater(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    rippleStep();
    drawWaterFadeFrame(status(4, 0));
    benchmark::ClobberMemory();
  }
}

void BM_SectionTwoPair(benchmark::State& state) {
  stage();
  for (auto _ : state) {
    rippleStep();
    drawPairsFrame(status(3, 32));
    benchmark::ClobberMemory();
  }
}

void tunnelStage() {
  stage();
  buildTunnelMap();
  buildLightMap();
}

void BM_SectionThreeTunnel(benchmark::State& state) {
  tunnelStage();
  for (auto _ : state) {
    stepTunnel();
    drawTunnelFrame(status(7, 0), ++spriteClock);
    benchmark::ClobberMemory();
  }
}

void BM_SectionThreeFigure(benchmark::State& state) {
  tunnelStage();
  for (auto _ : state) {
    stepTunnel();
    drawTunnelFrame(status(11, 0), ++spriteClock);
    benchmark::ClobberMemory();
  }
}

void BM_SectionThreeClosing(benchmark::State& state) {
  tunnelStage();
  for (auto _ : state) {
    stepTunnel();
    drawTunnelFrame(status(13, 30), ++spriteClock);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CopyPicture);
BENCHMARK(BM_SectionOneCaption);
BENCHMARK(BM_SectionOneLogos);
BENCHMARK(BM_SectionOneLogosFade);
BENCHMARK(BM_SectionTwoWater);
BENCHMARK(BM_SectionTwoPair);
BENCHMARK(BM_SectionThreeTunnel);
BENCHMARK(BM_SectionThreeFigure);
BENCHMARK(BM_SectionThreeClosing);
