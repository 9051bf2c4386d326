// The SDL2 back-ends: a window and a sound device. Asked for by backends.cpp.
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"
#include "machine/machine.h"

namespace host {

// Null when no display server can be reached (message says why).
std::unique_ptr<DisplayBackend> makeWindowDisplay(const HostOptions& options, std::string* message);
// An SDL2 audio device; null when SDL has no audio. extraLatencyMs is
// added to what SDL's own buffer holds (SDL reports no latency).
// avoidPulse: the Pulse server is there but does not answer, so SDL's
// drivers that would talk to it (its own, ALSA's default) are left out.
std::unique_ptr<machine::AudioBackend> makeSdlAudio(std::string* message, int extraLatencyMs = 0,
                                                    bool avoidPulse = false);

}  // namespace host
