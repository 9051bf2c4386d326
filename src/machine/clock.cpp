// The two clocks of the machine (real: monotonic time; virtual: moves only
// when the program waits), the 1000 Hz timer service, the BIOS tick count
// and wait, the ports 0x60 and 0x3DA, and idle().
//
// No thread keeps the real clock's timer: its calls are owed from the
// monotonic clock and paid whenever the program looks at the machine
// (idle(), the waits, a port, the tick count, the sound heard), so every
// read finds the count the 1000 Hz timer would have reached. idle() sleeps
// until the next moment the waiting loop can see a change, or until the
// host has an event for it (a key).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>

#include "machine/machine.h"

namespace machine {

namespace {

timespec now() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return at;
}

const timespec kProgramStart = now();

uint64_t monotonicSinceStart() {
#ifdef __EMSCRIPTEN__
  return hostPageNanoseconds();
#endif
  timespec at = now();
  return uint64_t(at.tv_sec - kProgramStart.tv_sec) * 1000000000ull + uint64_t(at.tv_nsec) -
         uint64_t(kProgramStart.tv_nsec);
}

std::atomic<bool> virtualOn{true};
std::atomic<uint64_t> virtualMicros{0};

// The real clock is monotonic time since start, less the time it was held
// and less what a switch from the virtual clock set back.
std::atomic<int64_t> realOffsetNs{0};
std::atomic<bool> held{false};
std::atomic<uint64_t> heldAtNs{0};

std::atomic<TickFunction> tickFunction{nullptr};
std::atomic<uint32_t> tickStarts{0};
std::recursive_mutex tickLock;  // held while owed milliseconds are paid
std::atomic<bool> serviceRunning{false};
uint64_t ticksDone = 0;  // milliseconds paid (under tickLock)
thread_local bool paying = false;

// What the waiting loop looked at since the last idle(): it waits for that
// to change.
bool polledRetrace = false;
bool polledBiosTicks = false;
std::atomic<bool> polledKeys{false};
// The clock read by other means (microseconds, the sound heard): the loop
// may wait for any time.
std::atomic<bool> polledClock{false};
thread_local bool inHousekeeping = false;
// The timer call the program waits for next (awaitTicks), in milliseconds
// of the clock; 0 when it said nothing.
uint64_t awaitedMs = 0;

std::atomic<uint64_t> periodNs{16666667};
std::atomic<uint64_t> blankNs{1500000};
// The time idle() woke up, before its housekeeping: the retrace bit follows
// it, so a display refresh that takes longer than the blank cannot hide the
// blank from a poll loop.
std::atomic<uint64_t> retraceSampleNs{UINT64_MAX};
uint64_t lastRetraceRead = UINT64_MAX;  // time of the last read of 0x3DA (main thread)
bool lastRetraceShown = false;          // and whether it showed the blank

constexpr uint64_t kLongestSleepNs = 100000000;  // the host's housekeeping still comes
// A loop that waits for a key alone: the host's events end the sleep, and
// it cuts the sleep short itself for what it must show meanwhile.
constexpr uint64_t kKeyWaitNs = 1000000000;
constexpr uint64_t kNsPerBiosTick = 65536ull * 1000000000ull / 1193182ull;

uint64_t realNanoseconds() {
  if (held) return heldAtNs;
  return uint64_t(int64_t(monotonicSinceStart()) - realOffsetNs.load());
}

uint64_t clockNanoseconds() { return virtualOn ? virtualMicros.load() * 1000 : realNanoseconds(); }

// Sleeps until the given time since start on the monotonic clock, or
// until the host has an event.
void sleepUntilMonotonic(uint64_t sinceStart) {
#ifdef __EMSCRIPTEN__
  hostYieldUntil(sinceStart);
#else
  hostWaitForEvent(uint64_t(kProgramStart.tv_sec) * 1000000000ull + uint64_t(kProgramStart.tv_nsec) + sinceStart);
#endif
}

// Sleeps until the given time of the real clock (or an event).
void sleepUntil(uint64_t nanoseconds) { sleepUntilMonotonic(uint64_t(int64_t(nanoseconds) + realOffsetNs.load())); }

bool eventsWake() {
#ifdef __EMSCRIPTEN__
  return false;
#else
  return hostEventsWake();
#endif
}

void forgetPolls() {
  polledRetrace = polledBiosTicks = false;
  polledKeys.store(false, std::memory_order_relaxed);
  polledClock.store(false, std::memory_order_relaxed);
}

void runTick() {
  TickFunction function = tickFunction.load();
  if (function) function();
}

void advanceVirtualMillisecond() {
  // Only the main thread moves the virtual clock: no locked add each millisecond.
  uint64_t micros = virtualMicros.load(std::memory_order_relaxed) + 1000;
  virtualMicros.store(micros, std::memory_order_release);
  runTick();
  silentAudioMillisecond();
  hostHousekeeping(micros);
}

// Real clock: the timer's calls for every millisecond that has passed,
// in order, as the 1000 Hz timer would have made them. A call that reads
// the clock itself does not pay again.
void payOwedTicks() {
  if (virtualOn || !serviceRunning || paying) return;
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  paying = true;
  uint64_t nowMs = realNanoseconds() / 1000000;
  while (ticksDone < nowMs && serviceRunning) {
    ++ticksDone;
    runTick();
    silentAudioMillisecond();
  }
  paying = false;
}

// Real clock: the next moment the loop calling idle() can see a change.
uint64_t nextDeadline(uint64_t nowNs) {
  uint64_t deadline = nowNs + kLongestSleepNs;
  bool known = false;
  if (awaitedMs != 0) {
    if (awaitedMs * 1000000 > nowNs) {
      deadline = std::min(deadline, awaitedMs * 1000000);
      known = true;
    } else {
      awaitedMs = 0;
    }
  }
  if (polledRetrace && lastRetraceRead != UINT64_MAX) {
    // The next edge after what the loop saw, at the time the port showed
    // it (the wake-up before a slow housekeeping): already past, no sleep.
    uint64_t period = periodNs, blank = blankNs;
    // A blank shown late (after its end) is over at once.
    uint64_t seen = lastRetraceRead, phase = seen % period;
    uint64_t edge = !lastRetraceShown ? seen - phase + period : phase < blank ? seen - phase + blank : seen;
    deadline = std::min(deadline, edge);
    known = true;
  }
  if (polledBiosTicks) {
    uint64_t next = (nowNs / kNsPerBiosTick + 1) * kNsPerBiosTick;
    deadline = std::min(deadline, next);
    known = true;
  }
  if (!known) {
    // Only the keyboard looked at, no time and no timer calls to watch:
    // nothing changes until a key comes. Anything else may hang on the
    // timer's next call.
    if (polledKeys.load(std::memory_order_relaxed) && !polledClock.load(std::memory_order_relaxed) && !tickFunction.load() && eventsWake())
      deadline = nowNs + kKeyWaitNs;
    else
      deadline = std::min(deadline, (nowNs / 1000000 + 1) * 1000000);
  }
  forgetPolls();
  // Woken at the microsecond the change shows in, not the one before.
  return (deadline + 999) / 1000 * 1000;
}

// The host's own reads in its housekeeping are not the loop's.
void housekeeping() {
  inHousekeeping = true;
  hostHousekeeping(hostMicroseconds());
  inHousekeeping = false;
  forgetPolls();
}

void startService() {
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  if (virtualOn || serviceRunning) return;
  ticksDone = realNanoseconds() / 1000000;
  serviceRunning = true;
}

void stopService() {
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  serviceRunning = false;
}

}  // namespace

uint64_t hostMicroseconds() {
  if (!paying && !inHousekeeping) polledClock.store(true, std::memory_order_relaxed);
  return clockNanoseconds() / 1000;
}

void noteKeysPolled() { polledKeys.store(true, std::memory_order_relaxed); }

uint64_t programStartMonotonicNanoseconds() {
  return uint64_t(kProgramStart.tv_sec) * 1000000000ull + uint64_t(kProgramStart.tv_nsec) +
         uint64_t(realOffsetNs.load());
}

bool virtualClock() { return virtualOn; }

void useVirtualClock(bool on) { virtualOn = on; }

void switchClock(bool toVirtual) {
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  if (toVirtual == virtualOn) return;
  if (toVirtual) {
    payOwedTicks();
    virtualMicros = realNanoseconds() / 1000000 * 1000;  // whole milliseconds: the calls paid
    serviceRunning = false;
    held = false;
    virtualOn = true;
    return;
  }
  uint64_t at = virtualMicros.load() * 1000;
  held = false;
  realOffsetNs = int64_t(monotonicSinceStart()) - int64_t(at);
  virtualOn = false;
  startService();
}

void holdClock(bool hold) {
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  if (hold == held) return;
  if (hold) {
    payOwedTicks();
    heldAtNs = realNanoseconds();
    held = true;
  } else {
    realOffsetNs = int64_t(monotonicSinceStart()) - int64_t(heldAtNs.load());
    held = false;
  }
}

bool clockHeld() { return held; }

void setVirtualTime(uint64_t micros) {
  virtualMicros = micros;
  retraceSampleNs = UINT64_MAX;
  lastRetraceRead = UINT64_MAX;
  awaitedMs = 0;
}

uint64_t programMicroseconds() {
  if (!paying && !inHousekeeping) polledClock.store(true, std::memory_order_relaxed);
  return monotonicSinceStart() / 1000;
}

void resetClock() {
  stopService();
  held = false;
  tickFunction = nullptr;
  virtualMicros = 0;
  retraceSampleNs = UINT64_MAX;
  lastRetraceRead = UINT64_MAX;
  awaitedMs = 0;
  forgetPolls();
}

void payTimerCalls() { payOwedTicks(); }

void startTimerService() { startService(); }
void stopTimerService() { stopService(); }

uint32_t timerStarts() { return tickStarts.load(std::memory_order_relaxed); }

void startTimer(TickFunction function) {
  tickFunction = function;
  tickStarts.fetch_add(1, std::memory_order_relaxed);
  if (!virtualOn) startService();
}

void stopTimer() {
  payOwedTicks();  // the calls owed until now were made by the timer before it stopped
  std::lock_guard<std::recursive_mutex> guard(tickLock);  // a call being paid on another thread finishes first
  tickFunction = nullptr;
  awaitedMs = 0;
}

void awaitTicks(uint32_t calls) {
  if (virtualOn || calls == 0) return;
  payOwedTicks();
  std::lock_guard<std::recursive_mutex> guard(tickLock);
  awaitedMs = serviceRunning ? ticksDone + calls : 0;
  // The wait starts here: what was looked at before belongs to the loop before.
  forgetPolls();
}

void idle() {
  if (virtualOn) {
    advanceVirtualMillisecond();
    return;
  }
  if (held) {
    // Nothing moves: the host keeps its events coming.
#ifdef __EMSCRIPTEN__
    uint64_t wake = monotonicSinceStart() + 10000000;
    timespec at = kProgramStart;
    uint64_t total = uint64_t(at.tv_nsec) + wake;
    at.tv_sec += time_t(total / 1000000000ull);
    at.tv_nsec = long(total % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
#else
    sleepUntilMonotonic(monotonicSinceStart() + 10000000);
#endif
    housekeeping();
    return;
  }
  sleepUntil(nextDeadline(realNanoseconds()));
  payOwedTicks();
  housekeeping();
}

void biosWait(uint32_t microseconds) {
  // Whole milliseconds on the virtual clock. The clock may change inside
  // the wait (the player moves it): each turn asks which one runs.
  uint64_t end = hostMicroseconds() + (virtualOn ? (uint64_t(microseconds) + 999) / 1000 * 1000 : microseconds);
  while (hostMicroseconds() < end) {
    if (virtualOn) {
      advanceVirtualMillisecond();
      continue;
    }
    if (held) {
      idle();
      continue;
    }
    // Nothing of the program runs until the end: the host's housekeeping at
    // each refresh is all that wakes.
    uint64_t nowNs = realNanoseconds(), period = periodNs;
    sleepUntil(std::min(end * 1000, nowNs - nowNs % period + period));
    payOwedTicks();
    housekeeping();
  }
}

uint32_t biosTickCount() {
  payOwedTicks();
  polledBiosTicks = true;
  // The timer chip runs at 1193182 Hz and the BIOS counts every 65536th pulse.
  // Read every millisecond: 64-bit sums while they fit (half a year), the same count.
  uint64_t micros = hostMicroseconds();
  constexpr uint64_t kPerTick = 65536ull * 1000000ull;
  uint32_t ticks = micros <= UINT64_MAX / 1193182u ? uint32_t(micros * 1193182u / kPerTick)
                                                   : uint32_t((unsigned __int128)micros * 1193182u / kPerTick);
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

void sampleRetrace(uint64_t nowMicros) { retraceSampleNs.store(nowMicros * 1000, std::memory_order_release); }

uint64_t refreshPeriodNanoseconds() { return periodNs; }
uint64_t blankNanoseconds() { return blankNs; }

uint8_t inputStatusPort() {
  payOwedTicks();
  polledRetrace = true;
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
  lastRetraceShown = blank;
  return blank ? 0x09 : 0x00;  // bit 3 vertical retrace, bit 0 display off
}

}  // namespace machine
