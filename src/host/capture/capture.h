// The recorder (--capture) through ffmpeg. Asked for by backends.cpp.
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"

namespace host {

// Null (message says why) when the recording cannot be started, for
// instance without ffmpeg.
std::unique_ptr<CaptureSink> makeCapture(const HostOptions& options, std::string* message);

}  // namespace host
