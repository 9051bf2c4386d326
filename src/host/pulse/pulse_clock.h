// The heard frame of a stream whose server reports its latency.
#pragma once

#include <cstdint>

namespace host {

// written: frames handed to the server so far; latencyUs: how long a frame
// written now takes to be heard. The listener is that far behind.
inline uint64_t framesHeardAfter(uint64_t written, uint64_t latencyUs, int rate) {
  uint64_t behind = latencyUs * uint64_t(rate > 0 ? rate : 0) / 1000000u;
  return written > behind ? written - behind : 0;
}

}  // namespace host
