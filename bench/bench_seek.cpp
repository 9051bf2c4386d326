// What a seek costs: from the request to the first picture at the target,
// the show played again from its start on the virtual clock, unseen. Twenty
// targets spread over the show, each asked for from the one before, in a
// headless run of the whole program in this process. In the window a seek
// costs this and one hand-over of the picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/main_sequence.h"
#include "host/player.h"
#include "host/start.h"
#include "machine/machine.h"
#include "main_show.h"

namespace {

struct HandedOver {};

void (*hostHandOver)() = nullptr;
// The picture at the target is out: back to the benchmark.
void handOverAndReturn() {
  hostHandOver();
  throw HandedOver{};
}

bool started = false;

// The program up to its show, as main() runs it, its start-up log away
// from the benchmark's output.
bool startShow() {
  if (started) return true;
  started = true;
  static char program[] = "bench_seek", headless[] = "--headless";
  static char* argv[] = {program, headless, nullptr};
  int argc = 2;
  char** args = argv;
  int saved = dup(STDOUT_FILENO);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  bool ok = host::startHost(argc, args) < 0 && kavroStartUp(argc, args) < 0;
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(null);
  close(saved);
  if (!ok) return false;
  kavroTellPlayerStages();
  host::showBegins();
  hostHandOver = host::player().handOver;
  host::player().handOver = handOverAndReturn;
  return true;
}

// One seek, as a key asks for it: the request, the housekeeping that takes
// it, the show played again quietly up to the target.
void seekTo(uint64_t targetMs) {
  host::Player& player = host::player();
  player.request(host::PlayerCommand::kSeekTo, int64_t(targetMs), player.showMs(machine::hostMicroseconds()));
  try {
    host::playerHousekeeping(machine::hostMicroseconds());
  } catch (const host::ShowRewind&) {
  }
  for (;;) {
    kavroRewindShow();
    try {
      kavroShow();
      return;  // the end: a target past it
    } catch (const host::ShowRewind&) {
    } catch (const HandedOver&) {
      return;
    }
  }
}

void SeekToTwentyTargets(benchmark::State& state) {
  if (!startShow()) {
    state.SkipWithError("the show did not start here");
    return;
  }
  // Spread over the 151 s of the show, in an order that goes back and on.
  std::vector<uint64_t> targets;
  for (int i = 0; i < 20; ++i) targets.push_back(uint64_t((i * 7 % 20) * 7500 + 3700));
  size_t next = 0;
  std::vector<double> ms;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    seekTo(targets[next]);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    next = (next + 1) % targets.size();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["min_ms"] = ms.front();
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(SeekToTwentyTargets)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(false);

}  // namespace
