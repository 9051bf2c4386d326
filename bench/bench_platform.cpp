// The machine's own cost on the virtual clock: one idle() turn (timer,
// silent audio, retrace and display bookkeeping) and one frame log line.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/frame_log.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace {

void tick() {}
void render(int16_t* frames, int count, void*) { benchmark::DoNotOptimize(frames[count * 2 - 1]); }

void BM_VirtualIdle(benchmark::State& state) {
  machine::useVirtualClock(true);
  machine::resetMachine();
  machine::RealModeRegisters regs{};
  regs.eax = 0x4F02;
  regs.ebx = 0x4132;  // 320x240x16 with its linear frame buffer
  machine::simulateRealModeInterrupt(0x10, &regs);
  machine::startTimer(tick);
  machine::AudioOutputInfo info{};
  machine::openAudio(-1, 44100, render, nullptr, &info);
  for (auto _ : state) machine::idle();
  state.SetItemsProcessed(state.iterations());  // milliseconds of show
  machine::closeAudio();
  machine::stopTimer();
  machine::setTextMode();
}
BENCHMARK(BM_VirtualIdle);

void BM_FrameLogLine(benchmark::State& state) {
  std::vector<uint16_t> picture(64000);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t(i * 2654435761u >> 16);
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host::frameLogLine(n, n * 33, 3, 17, picture.data()));
    ++n;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 128000);
}
BENCHMARK(BM_FrameLogLine);

}  // namespace
