// The host's record of its query-to-screen times, kept only for --sync=screen.
#include "host/options.h"
#include "host/screen_sync.h"
#include "host/screen_time.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

ScreenTime& screenTime() {
  static ScreenTime record;
  return record;
}

bool recording() { return hostOptions().syncScreen; }

}  // namespace

}  // namespace host

namespace machine {

using namespace host;

uint64_t noteStatusQuery(uint64_t nowMicros) {
  if (!recording()) return 0;
  screenTime().noteQuery(nowMicros);
  return screenTime().lookAheadMicros();
}

}  // namespace machine

namespace host {

void noteFramePresented() {
  if (recording()) screenTime().notePresented();
}

void noteFrameShown(uint64_t atMicros) {
  if (recording()) screenTime().noteShown(atMicros);
}

}  // namespace host

namespace machine {

using namespace host;

bool statusLooksAhead() { return recording(); }

}  // namespace machine

namespace host {

bool frameShowPending() { return recording() && screenTime().pending(); }

uint64_t screenTimeOverallMicros() { return screenTime().overallMicros(); }

}  // namespace host
