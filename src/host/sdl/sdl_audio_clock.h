// Where the listener is in the sound: SDL says nothing about output latency,
// so the audible frame is estimated from what the callbacks have handed over.
#pragma once

#include <cstdint>

namespace host {

// handed: frames given to the device by all callbacks so far; chunk: frames
// of the last callback; buffered: frames the device holds before those;
// elapsed: frames' worth of time since the last callback returned. Right
// after a callback the listener hears the frame `handed - chunk - buffered`
// and moves on in real time, but never past what the next callback would
// hand over.
inline uint64_t estimateFramesHeard(uint64_t handed, uint64_t chunk, uint64_t buffered, uint64_t elapsed) {
  uint64_t latency = chunk + buffered;
  if (elapsed > chunk) elapsed = chunk;
  if (handed + elapsed <= latency) return 0;
  return handed + elapsed - latency;
}

}  // namespace host
