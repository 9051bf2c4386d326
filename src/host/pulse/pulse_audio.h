// The PulseAudio back-end. Asked for by backends.cpp.
#pragma once

#include <memory>
#include <string>

#include "machine/machine.h"

namespace host {

// A PulseAudio (or PipeWire) stream whose latency the server reports;
// null when no server answers.
std::unique_ptr<machine::AudioBackend> makePulseAudio(std::string* message);

}  // namespace host
