// The host's record of its query-to-screen times, kept only for --sync=screen.
#include "host/host.h"
#include "host/screen_time.h"
#include "machine/machine.h"

namespace platform {

namespace {

ScreenTime& screenTime() {
  static ScreenTime record;
  return record;
}

bool recording() { return hostOptions().syncScreen; }

}  // namespace

uint64_t noteStatusQuery(uint64_t nowMicros) {
  if (!recording()) return 0;
  screenTime().noteQuery(nowMicros);
  return screenTime().lookAheadMicros();
}

void noteFramePresented() {
  if (recording()) screenTime().notePresented();
}

void noteFrameShown(uint64_t atMicros) {
  if (recording()) screenTime().noteShown(atMicros);
}

bool statusLooksAhead() { return recording(); }

bool frameShowPending() { return recording() && screenTime().pending(); }

uint64_t screenTimeOverallMicros() { return screenTime().overallMicros(); }

}  // namespace platform
