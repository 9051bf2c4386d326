// The PulseAudio back-end. Asked for by backends.cpp.
#pragma once

#include <memory>
#include <string>

#include "machine/machine.h"

namespace host {

// How a sound server met our client: ready, none there, there but silent
// (it took the connection and never answered in time), or Esc came first.
enum class SoundServer { kAnswered, kNone, kSilent, kEscape };

// A PulseAudio (or PipeWire) stream whose latency the server reports;
// null when no server answers, within a second and a half at most.
std::unique_ptr<machine::AudioBackend> makePulseAudio(std::string* message, SoundServer* server = nullptr);

}  // namespace host
