// Screen timing (screen_sync.cpp): what --sync=screen learns from the
// host's own frames. Told by display.cpp and recording.cpp.
#pragma once

#include <cstdint>

namespace host {

void noteFramePresented();
void noteFrameShown(uint64_t atMicros);
bool frameShowPending();
uint64_t screenTimeOverallMicros();  // the whole run's figure (capture)

}  // namespace host
