// Back-ends that do nothing: the display of a headless run and the sound
// device of a machine without one, and the start of a port to a new host.
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "machine/machine.h"

namespace host {

// A screen no one looks at: opens at any size and draws nothing.
std::unique_ptr<DisplayBackend> makeNullDisplay();
// A sound card with no devices: opening fails, so the silent output keeps
// time. whyNoSound, when given, is said when a device is opened.
std::unique_ptr<machine::AudioBackend> makeNullAudio(const std::string& whyNoSound = "");

}  // namespace host
