// One drawn frame of each phase of each section, with the show's own
// pictures, against a plain copy of one picture (128,000 bytes) as the
// yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/file_library.h"
#include "pixel/blits.h"
#include "pixel/fade_table.h"
#include "sections/assets.h"
#include "sections/ripple.h"
#include "sections/section_one.h"
#include "sections/section_three.h"
#include "sections/section_two.h"
#include "sections/sprites.h"
#include "sections/tunnel.h"
#include "sections/warp.h"
#include "show/show.h"

namespace {

PlayStatus status(uint32_t position, uint32_t row) {
  PlayStatus s{};
  s.position = position;
  s.row = row;
  return s;
}

// The show's own pictures from data/kavro.flb: how much of an overlay is
// keyed decides what a blend costs, so noise would not do.
void loadPictures() {
  const std::string path = std::string(KAVRO_SOURCE_DIR) + "/data/kavro.flb";
  library = FileLibrary::openReadOnly(path.c_str(), 0);
  if (library == nullptr || library->file == nullptr) {
    std::fprintf(stderr, "bench_sections: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  loadAsset("p1_pres.raw", PresPicture, kCaptionWidth * kCaptionHeight);
  loadAsset("p1_kavro.raw", TitleLogo, kTitleLogoWidth * kTitleLogoHeight);
  for (const OverlayPair& pair : OverlayPairs) {
    loadAsset(pair.first.name, pair.first.pixels, uint32_t(pair.first.width) * pair.first.height);
    loadAsset(pair.second.name, pair.second.pixels, uint32_t(pair.second.width) * pair.second.height);
  }
  library->find("fluteboy.dat");
  library->readWords(SpriteFrames, kSpriteFrameCount * kSpritePixels);
  loadAsset("p3_bvklg.raw", ClosingLogo, kClosingLogoWidth * kClosingLogoHeight);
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
    loadPictures();
    resetRipple();
    for (int step = 0; step < 200; ++step) rippleStep();  // a surface with rings on it
  }
};

// Each section's texture and background, loaded when its benchmark starts.
void sectionOne() { loadAsset("p1_txtr.raw", Texture256, kTextureSize * kTextureSize); }
void sectionTwo() { loadAsset("p2_bgpic.raw", PictureBuffer, kPicturePixels); }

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

void BM_SectionOneCaption(benchmark::State& state) {
  stage();
  sectionOne();
  for (auto _ : state) {
    stepWarp();
    drawCaptionFrame(16);
    benchmark::ClobberMemory();
  }
}

void BM_SectionOneLogos(benchmark::State& state) {
  stage();
  sectionOne();
  for (auto _ : state) {
    stepWarp();
    drawLogoFrame(status(3, 10));
    benchmark::ClobberMemory();
  }
}

void BM_SectionOneLogosFade(benchmark::State& state) {
  stage();
  sectionOne();
  for (auto _ : state) {
    stepWarp();
    drawLogoFrame(status(4, 20));
    benchmark::ClobberMemory();
  }
}

// The water alone (position 4) and under its fade (position 5).
void BM_SectionTwoWater(benchmark::State& state) {
  stage();
  sectionTwo();
  for (auto _ : state) {
    rippleStep();
    drawWaterFadeFrame(status(uint32_t(state.range(0)), 20));
    benchmark::ClobberMemory();
  }
}

// Each pair of overlays at half level.
void BM_SectionTwoPair(benchmark::State& state) {
  stage();
  sectionTwo();
  for (auto _ : state) {
    rippleStep();
    drawPairsFrame(status(uint32_t(state.range(0)), 32));
    benchmark::ClobberMemory();
  }
}

void tunnelStage() {
  stage();
  loadAsset("p3_txtr.raw", Texture256, kTextureSize * kTextureSize);
  buildTunnelMap();
  buildLightMap();
}

// Every phase of section three by its song position: 6 the tunnel's fade
// in, 7 the tunnel alone, 8 and 9 the rising and resting shadow, 10 to 12
// the figure, 13 the fade out under the closing logo.
void BM_SectionThree(benchmark::State& state) {
  tunnelStage();
  for (auto _ : state) {
    stepTunnel();
    drawTunnelFrame(status(uint32_t(state.range(0)), 30), ++spriteClock);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_CopyPicture);
BENCHMARK(BM_SectionOneCaption);
BENCHMARK(BM_SectionOneLogos);
BENCHMARK(BM_SectionOneLogosFade);
BENCHMARK(BM_SectionTwoWater)->Arg(4)->Arg(5);
BENCHMARK(BM_SectionTwoPair)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_SectionThree)->DenseRange(6, 13);
