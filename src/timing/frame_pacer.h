// Frame pacing at a fixed period with skipping when late, and the panic key.
#pragma once

#include <atomic>
#include <cstdint>

#include "show/shutdown.h"  // nextFrame ends the show through panicShutdown

extern std::atomic<uint32_t> tickCount;  // ms since the callback was installed
extern uint32_t lastFrameTick;
extern uint32_t lateCount;
extern uint32_t framePeriodMs;

void onTimerTick();

struct FramePacer {
  static void start();
  // True: draw and present this pass. Does not return when Esc is seen.
  static bool nextFrame();
};
