// One frame's copy into the frame buffer in each present mode.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "show/options.h"
#include "video/presenter.h"
#include "video/vbe.h"

namespace {

// Times Presenter::present under different command-line options, beside a plain memcpy of one
// picture. Each benchmark passes its options here, where they go through the parser and fill the
// global displayConfig. A vector of that display size then stands in for video memory through the
// globals frameBuffer and frameBufferBytes.
void presentWith(benchmark::State& state, std::vector<std::string> arguments) {
  std::vector<std::string> words = {"kavro"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here on.
  for (auto& word : words) argv.push_back(word.data());
  Options options;
  parseOptions(int(argv.size()), argv.data(), &options);
  lookUpSizes(options, &displayConfig);
  completeDisplayConfig(options, &displayConfig);
  // The size comes from displayConfig, so this has to follow the calls that complete it.
  std::vector<uint16_t> frame(size_t(displayConfig.displayWidth) * displayConfig.displayHeight);
  std::vector<uint16_t> picture(320 * 200);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t(i * 31);
  frameBuffer = reinterpret_cast<uint8_t*>(frame.data());
  frameBufferBytes = uint32_t(frame.size() * 2);
  for (auto _ : state) {
    Presenter::present(picture.data());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  // 320 x 200 pixels of 2 bytes: the picture's size, not the bytes written, so the rates compare
  // with the plain copy whatever the display size.
  state.SetBytesProcessed(int64_t(state.iterations()) * 128000);
  // The vector is freed on return, so the globals must not keep pointing into it.
  frameBuffer = nullptr;
  frameBufferBytes = 0;
}

void BM_PresentCopy(benchmark::State& state) { presentWith(state, {"/240"}); }
void BM_PresentBlockCopy(benchmark::State& state) { presentWith(state, {"/240", "/FPU"}); }
void BM_PresentDouble(benchmark::State& state) { presentWith(state, {"/480S"}); }
void BM_PresentDoubleSkip(benchmark::State& state) { presentWith(state, {"/480I"}); }

// The yardstick: a plain copy of one picture's bytes, in the same run.
void BM_MemcpyPicture(benchmark::State& state) {
  std::vector<uint16_t> from(320 * 200, 0x1234), to(320 * 200);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), 128000);
    // Together these make the compiler treat the copied bytes as used; otherwise it could drop the
    // copy.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 128000);
}

BENCHMARK(BM_MemcpyPicture);
BENCHMARK(BM_PresentCopy);
BENCHMARK(BM_PresentBlockCopy);
BENCHMARK(BM_PresentDouble);
BENCHMARK(BM_PresentDoubleSkip);

}  // namespace
