// What the terminal display costs: the processor time of the whole
// process, every thread (the writer's drawing and output included), per
// frame and as a share of one core at the display's 30 frames a second,
// with a reader process on the other side of a pseudo-terminal that takes
// everything at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/terminal/terminal_display.h"

namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Args: columns, rows, 256 colours (0/1), libchafa's symbols (0/1).
void terminalFrames(benchmark::State& state) {
  int columns = int(state.range(0)), rows = int(state.range(1));
  auto colours = state.range(2) ? host::TerminalLook::Colours::k256 : host::TerminalLook::Colours::kDirect;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  winsize size{uint16_t(rows), uint16_t(columns), 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);
  // The terminal is another process, as it is in use: its reading is not
  // the display's cost.
  pid_t reader = fork();
  if (reader == 0) {
    char buffer[1 << 16];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
    _exit(0);
  }
  host::TerminalLook look{host::TerminalLook::Pixels::kSymbols, colours, state.range(3) != 0};
  std::string message;
  auto display = host::makeTerminalOutput(slave, &look, 0, &message);
  if (!display) {
    state.SkipWithError(message.c_str());
  } else {
    display->open(320, 200);
    std::vector<uint16_t> picture(320 * 200);
    uint32_t n = 0;
    double cpuStart = processCpuSeconds();
    for (auto _ : state) {
      // A moving pattern: every cell changes every frame, the worst case.
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + x] = uint16_t((x + n) * 97 ^ (y * 2 + n) * 2053);
      uint64_t drawn = display->stats().drawn;
      display->refresh(picture.data(), 320, 200);
      // The writer has no signal for a drawn frame; look again shortly.
      while (display->stats().drawn == drawn) std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++n;
    }
    double cpu = processCpuSeconds() - cpuStart;
    host::TerminalStats stats = display->stats();
    double perFrame = cpu / double(state.iterations() ? state.iterations() : 1);
    state.counters["cpu_ms/frame"] = perFrame * 1e3;
    state.counters["core%@30fps"] = perFrame * 30 * 100;
    state.counters["bytes/frame"] = double(stats.bytes) / double(stats.written ? stats.written : 1);
    display->close();
  }
  close(slave);
  close(master);
  kill(reader, SIGTERM);
  waitpid(reader, nullptr, 0);
}

BENCHMARK(terminalFrames)
    ->ArgNames({"columns", "rows", "256", "chafa"})
    ->Args({200, 60, 0, 0})
    ->Args({200, 60, 1, 0})
    ->Args({80, 25, 0, 0})
    ->Args({200, 60, 0, 1})
    ->Args({80, 25, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
