// Frame pacing: a fixed period, passes skipped while drawing runs late, and
// the panic key.
#include "timing/frame_pacer.h"

#include "machine/platform.h"
#include "show/show.h"
#include "sound/sound_system.h"

std::atomic<uint32_t> tickCount{0};
uint32_t lastFrameTick = 0;
uint32_t lateCount = 0;
uint32_t framePeriodMs = 33;

namespace {

constexpr uint32_t kFramePeriodMs = 33;
constexpr uint32_t kTickRateMilliHertz = 1000000;
constexpr uint8_t kEscPressed = 0x01;
constexpr uint8_t kEscReleased = 0x81;

uint32_t readTicks() { return tickCount.load(std::memory_order_relaxed); }

}  // namespace

void onTimerTick() { tickCount.fetch_add(1, std::memory_order_relaxed); }

void FramePacer::start() {
  framePeriodMs = kFramePeriodMs;
  SoundSystem::removeTickCallbacks();
  SoundSystem::installTickCallback(kTickRateMilliHertz, false, onTimerTick, nullptr, nullptr);
  tickCount.store(0, std::memory_order_relaxed);
  lastFrameTick = 0;
  lateCount = 0;
}

bool FramePacer::nextFrame() {
  if (machine::inPort(0x60) == kEscPressed) panicShutdown();
  if (machine::inPort(0x60) == kEscReleased) panicShutdown();
  // An unattended show waiting for music that has ended would wait forever.
  if (SoundSystem::watchForEnd()) panicShutdown();

  // On time: wait out the rest of the period, then draw. Late: count this
  // pass as one more period owed since the last drawn frame. While the time
  // since that frame is more than lateCount whole periods, skip drawing, so
  // a slow machine drops frames instead of falling behind the music. Once a
  // pass finds itself within lateCount periods, it waits until exactly
  // lateCount periods have passed and draws; the count starts over.
  uint32_t elapsed = readTicks() - lastFrameTick;
  if (elapsed <= framePeriodMs) {
    machine::awaitTicks(framePeriodMs - elapsed);
    while (readTicks() - lastFrameTick < framePeriodMs) machine::idle();
  } else {
    ++lateCount;
    if (elapsed / lateCount > framePeriodMs) return false;
    if (framePeriodMs * lateCount > elapsed) machine::awaitTicks(framePeriodMs * lateCount - elapsed);
    while ((readTicks() - lastFrameTick) / lateCount < framePeriodMs) machine::idle();
  }
  lastFrameTick = readTicks();
  lateCount = 0;
  return true;
}
