// The recording (--capture) and the snapshots (--snapshot): frames owed to
// the recording while in text mode, pictures taken at their show time.
// Driven by display.cpp (mode changes, housekeeping) and start.cpp (the end).
#pragma once

#include <cstdint>
#include <memory>

#include "host/backend.h"

namespace host {

CaptureSink* activeCapture();
// Installs a recording (start-up, tests); null removes it. Either way the
// snapshots taken are forgotten. A clip (--start) records nothing until
// its start, then from that time of the clock on.
void useCapture(std::unique_ptr<CaptureSink> capture, bool clip = false);

// A graphics mode of this size came: text frames owed are paid at it.
void recordingModeChanged(int width, int height);
// Every millisecond: the recording's frames due by now, and the snapshots
// (on the real clock only at a new refresh).
void recordingHousekeeping(uint64_t nowMicros, bool newRefresh);
// In a quiet run (up to --start or a seek): the snapshots it passes.
void quietRunSnapshots(uint64_t nowMicros);
// The end: closes the recording, says which snapshots never came. Returns
// the exit code, kExitOutputFailed in place of kExitShowEnded when an
// output could not be written.
int finishRecording(int code);

}  // namespace host
