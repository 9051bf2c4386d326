// The back-ends of this build (backends.cpp); what start.cpp and the
// machine's sound output ask for. A back-end the build lacks gives null
// with a message saying so.
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"
#include "machine/machine.h"

namespace host {

std::unique_ptr<DisplayBackend> windowBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> terminalBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> headlessBackend();  // the null display
// The sound device back-end; the null one (no devices) when there is none.
std::unique_ptr<machine::AudioBackend> soundBackend(std::string* message);
std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message);

}  // namespace host
