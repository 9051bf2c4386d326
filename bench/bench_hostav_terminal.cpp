// How many frames a second the terminal display can turn into output (the
// writer thread's symbol matching and changed-cell output), with a reader
// on the other side of a pseudo-terminal that takes everything at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/terminal/terminal_display.h"

namespace {

void terminalFrames(benchmark::State& state) {
  int columns = int(state.range(0)), rows = int(state.range(1));
  auto colours = state.range(2) ? platform::TerminalLook::Colours::k256 : platform::TerminalLook::Colours::kDirect;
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
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[1 << 16];
    while (reading) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 10) > 0) (void)!read(master, buffer, sizeof buffer);
    }
  });
  platform::TerminalLook look{platform::TerminalLook::Pixels::kSymbols, colours};
  std::string message;
  auto display = platform::makeTerminalOutput(slave, &look, 0, &message);
  if (!display) {
    state.SkipWithError(message.c_str());
  } else {
    display->open(320, 200);
    std::vector<uint16_t> picture(320 * 200);
    uint32_t n = 0;
    for (auto _ : state) {
      // A moving pattern: every cell changes every frame, the worst case.
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + x] = uint16_t((x + n) * 97 ^ (y * 2 + n) * 2053);
      uint64_t drawn = display->stats().drawn;
      display->refresh(picture.data(), 320, 200);
      while (display->stats().drawn == drawn) std::this_thread::yield();
      ++n;
    }
    platform::TerminalStats stats = display->stats();
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(stats.bytes) / double(stats.written ? stats.written : 1);
    display->close();
  }
  reading = false;
  reader.join();
  close(slave);
  close(master);
}

BENCHMARK(terminalFrames)->Args({160, 50, 0})->Args({160, 50, 1})->Args({80, 25, 0})->Args({80, 25, 1})->UseRealTime();

}  // namespace
