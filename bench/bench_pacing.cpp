// What waiting costs: ten seconds of frame loop with no drawing on the real
// clock. The pacer's spin calls machine::idle() each turn, which sleeps to
// the next millisecond, so the loop should take only a few percent of a core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include "host/start.h"
#include "machine/platform.h"
#include "sound/sound_system.h"
#include "timing/frame_pacer.h"

namespace {

double cpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);  // every thread: the timer's too
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void startRealClock() {
  static bool started = false;
  if (started) return;
  started = true;
  static char program[] = "bench_pacing";
  static char noAudio[] = "--no-audio";
  static char* argv[] = {program, noAudio, nullptr};
  int argc = 2;
  char** args = argv;
  host::startHost(argc, args);
}

void PacedLoopWithoutDrawing(benchmark::State& state) {
  startRealClock();
  const uint32_t loopMs = uint32_t(state.range(0));
  for (auto _ : state) {
    double cpuStart = cpuSeconds();
    double wallStart = wallSeconds();
    FramePacer::start();
    uint64_t drawn = 0, passes = 0;
    while (tickCount.load() < loopMs) {
      drawn += FramePacer::nextFrame() ? 1 : 0;
      ++passes;
    }
    double wall = wallSeconds() - wallStart;
    double cpu = cpuSeconds() - cpuStart;
    state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
    state.counters["wall_s"] = wall;
    state.counters["drawn_per_s"] = double(drawn) / wall;
    state.counters["passes"] = double(passes);
  }
  SoundSystem::removeTickCallbacks();
}

}  // namespace

BENCHMARK(PacedLoopWithoutDrawing)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The machine's timer thread is let go the way the program lets it go.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  machine::exitProgram(0);
}
