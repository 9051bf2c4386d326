// Stand-in until the frame pacer lands.
#include "timing/frame_pacer.h"

#include "platform/platform.h"

std::atomic<uint32_t> tickCount{0};
uint32_t lastFrameTick = 0;
uint32_t lateCount = 0;
uint32_t framePeriodMs = 33;

void onTimerTick() { tickCount.fetch_add(1, std::memory_order_relaxed); }
void FramePacer::start() {}
bool FramePacer::nextFrame() { return true; }
void panicShutdown() { platform::exitProgram(1); }
