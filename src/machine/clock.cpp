// The two clocks of the machine (real: monotonic time; virtual: moves only
// when the program waits), the 1000 Hz timer service, the BIOS tick count
// and wait, the ports 0x60 and 0x3DA, and idle().
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "machine/machine.h"

namespace platform {

namespace {

timespec now() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return at;
}

const timespec kProgramStart = now();

std::atomic<bool> virtualOn{true};
std::atomic<uint64_t> virtualMicros{0};
// The real clock reads this much less than the time since program start
// (negative: more): a show that was moved on the virtual clock goes on
// from where it was moved to.
std::atomic<int64_t> realOffsetNs{0};

std::atomic<TickFunction> tickFunction{nullptr};
std::mutex tickLock;  // held while a tick runs on the timer thread
std::thread timerThread;
std::atomic<bool> timerRunning{false};
std::mutex timerThreadLock;
// The timer thread tells idle() each millisecond it has ticked, so a
// polling loop always wakes after the tick it waits for, never in a race
// with it (a race costs the loop a whole millisecond now and then).
std::mutex tickedLock;
std::condition_variable tickedSignal;
uint64_t tickedMs = 0;  // under tickedLock

// A timer thread still running when the program's statics go would abort it.
struct TimerThreadGuard {
  ~TimerThreadGuard() { stopTimerThread(); }
} timerThreadGuard;

std::atomic<uint64_t> periodNs{16666667};
std::atomic<uint64_t> blankNs{1500000};
// The time idle() woke up, before its housekeeping: the retrace bit follows
// it, so a display refresh that takes longer than the blank cannot hide the
// blank from a poll loop.
std::atomic<uint64_t> retraceSampleNs{UINT64_MAX};
uint64_t lastRetraceRead = UINT64_MAX;  // time of the last read of 0x3DA (main thread)

uint64_t realNanoseconds() {
  timespec at = now();
  return uint64_t(at.tv_sec - kProgramStart.tv_sec) * 1000000000ull + uint64_t(at.tv_nsec) -
         uint64_t(kProgramStart.tv_nsec);
}

uint64_t clockNanoseconds() {
  if (virtualOn) return virtualMicros.load() * 1000;
  int64_t at = int64_t(realNanoseconds()) - realOffsetNs.load();
  return at > 0 ? uint64_t(at) : 0;
}

// Sleeps until the given time since program start, on the monotonic clock.
void sleepUntil(uint64_t nanoseconds) {
#ifdef __EMSCRIPTEN__
  hostYieldUntil(nanoseconds);
  return;
#endif
  timespec at = kProgramStart;
  uint64_t total = uint64_t(at.tv_nsec) + nanoseconds;
  at.tv_sec += time_t(total / 1000000000ull);
  at.tv_nsec = long(total % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void runTick() {
  TickFunction function = tickFunction.load();
  if (function) function();
}

void advanceVirtualMillisecond() {
  uint64_t micros = virtualMicros.fetch_add(1000) + 1000;
  runTick();
  silentAudioMillisecond();
  hostHousekeeping(micros);
}

uint64_t ticksDone = 0;  // milliseconds whose ticks have run

// Late wake-ups catch up, so the calls add up to the milliseconds.
void runTicksUntil(uint64_t nowMs) {
  while (ticksDone < nowMs && timerRunning) {
    ++ticksDone;
    {
      std::lock_guard<std::mutex> guard(tickLock);
      runTick();
    }
    silentAudioMillisecond();
  }
}

void timerLoop() {
  while (timerRunning) {
    sleepUntil((ticksDone + 1) * 1000000);
    runTicksUntil(realNanoseconds() / 1000000);
    {
      std::lock_guard<std::mutex> guard(tickedLock);
      tickedMs = ticksDone;
    }
    tickedSignal.notify_all();
  }
}

// A web page has one thread: there the ticks run inside idle() and the waits.
#ifdef __EMSCRIPTEN__
constexpr bool kTimerThread = false;
#else
constexpr bool kTimerThread = true;
#endif

// Real clock: until the timer thread has ticked the next millisecond, or
// that millisecond has passed when no timer thread runs.
void waitForNextMillisecond() {
  uint64_t nowNs = realNanoseconds();
  uint64_t next = nowNs / 1000000 + 1;
  if (!kTimerThread || !timerRunning) {
    sleepUntil(next * 1000000);
    return;
  }
  std::unique_lock<std::mutex> guard(tickedLock);
  // A late timer thread still lets the loop go on a little after the tick.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(next * 1000000 - nowNs) +
                  std::chrono::microseconds(500);
  tickedSignal.wait_until(guard, deadline, [&] { return tickedMs >= next || !timerRunning; });
}

}  // namespace

uint64_t hostMicroseconds() { return clockNanoseconds() / 1000; }

uint64_t programMicroseconds() { return realNanoseconds() / 1000; }

uint64_t programStartMonotonicNanoseconds() {
  return uint64_t(kProgramStart.tv_sec) * 1000000000ull + uint64_t(kProgramStart.tv_nsec);
}

bool virtualClock() { return virtualOn; }

void useVirtualClock(bool on) { virtualOn = on; }

void holdOnVirtualClock() {
  if (virtualOn) return;
  uint64_t at = clockNanoseconds() / 1000;
  stopTimerThread();
  virtualMicros = at;
  virtualOn = true;
}

void goOnRealClock() {
  if (!virtualOn) return;
  realOffsetNs = int64_t(realNanoseconds()) - int64_t(virtualMicros.load() * 1000);
  retraceSampleNs = UINT64_MAX;
  lastRetraceRead = UINT64_MAX;
  virtualOn = false;
  startTimerThread();
}

void setVirtualTime(uint64_t micros) {
  virtualMicros = micros;
  retraceSampleNs = UINT64_MAX;
  lastRetraceRead = UINT64_MAX;
}

void resetClock() {
  stopTimerThread();
  tickFunction = nullptr;
  virtualMicros = 0;
  realOffsetNs = 0;
  retraceSampleNs = UINT64_MAX;
  lastRetraceRead = UINT64_MAX;
}

void startTimerThread() {
  std::lock_guard<std::mutex> guard(timerThreadLock);
  if (virtualOn || timerRunning) return;
  timerRunning = true;
  ticksDone = realNanoseconds() / 1000000;
  if (kTimerThread) timerThread = std::thread(timerLoop);
}

void stopTimerThread() {
  std::lock_guard<std::mutex> guard(timerThreadLock);
  if (!timerRunning) return;
  timerRunning = false;
  if (timerThread.joinable() && timerThread.get_id() != std::this_thread::get_id()) timerThread.join();
}

void startTimer(TickFunction function) {
  tickFunction = function;
  if (!virtualOn) startTimerThread();
}

void stopTimer() {
  tickFunction = nullptr;
  if (timerThread.joinable() && timerThread.get_id() == std::this_thread::get_id()) return;
  std::lock_guard<std::mutex> guard(tickLock);  // a tick in flight finishes first
}

void idle() {
  if (virtualOn) {
    advanceVirtualMillisecond();
    return;
  }
  waitForNextMillisecond();
  if (!kTimerThread) runTicksUntil(realNanoseconds() / 1000000);
  hostHousekeeping(hostMicroseconds());
}

void biosWait(uint32_t microseconds) {
  if (virtualOn) {
    for (uint32_t step = 0; step < (uint64_t(microseconds) + 999) / 1000; ++step) advanceVirtualMillisecond();
    return;
  }
  uint64_t end = hostMicroseconds() + microseconds;
  while (hostMicroseconds() < end) idle();
}

uint32_t biosTickCount() {
  // The timer chip runs at 1193182 Hz and the BIOS counts every 65536th pulse.
  unsigned __int128 micros = hostMicroseconds();
  uint32_t ticks = uint32_t(micros * 1193182u / (65536ull * 1000000ull));
  uint8_t* data = flatPointer(kBiosTickCount, 4);
  data[0] = uint8_t(ticks);
  data[1] = uint8_t(ticks >> 8);
  data[2] = uint8_t(ticks >> 16);
  data[3] = uint8_t(ticks >> 24);
  return ticks;
}

void setRefreshRate(double hertz) {
  if (!(hertz >= 24.0 && hertz <= 480.0)) hertz = 60.0;
  uint64_t period = uint64_t(std::llround(1e9 / hertz));
  periodNs = period;
  // The blank is long enough that a poll advancing 1 ms always lands in it.
  blankNs = period >= 6000000 ? 1500000 : period / 4;
}

void sampleRetrace(uint64_t nowMicros) { retraceSampleNs = nowMicros * 1000; }

uint64_t refreshPeriodNanoseconds() { return periodNs; }
uint64_t blankNanoseconds() { return blankNs; }

uint8_t inPort(uint16_t port) {
  switch (port) {
    case 0x60:
      return lastScanCode();
    case 0x3DA: {
      uint64_t at = clockNanoseconds();
      uint64_t sample = retraceSampleNs;
      // Without idle() for a while (a loop that does not call it) the live time is all there is.
      if (sample != UINT64_MAX && at >= sample && at - sample < 2 * periodNs) at = sample;
      uint64_t period = periodNs;
      bool blank = at % period < blankNs;
      // A poll that woke too late for the blank (a busy machine) still sees
      // it: a real poller never sleeps, so it could not have missed it, and
      // missing it holds the frame a whole refresh longer.
      uint64_t blankStart = at - at % period;
      if (!blank && !virtualOn && lastRetraceRead != UINT64_MAX && lastRetraceRead < blankStart &&
          at - lastRetraceRead < period)
        blank = true;
      lastRetraceRead = at;
      return blank ? 0x09 : 0x00;  // bit 3 vertical retrace, bit 0 display off
    }
    default:
      return 0xFF;
  }
}

}  // namespace platform
