// The back-ends of this build (backends.cpp): one table of them, and what
// start.cpp and the machine's sound output ask of it. A back-end the build
// lacks gives null with a message saying so.
#pragma once

#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"
#include "machine/machine.h"

namespace host {

// What the sound back-ends tried so far have learnt, for the next one.
struct SoundSearch {
  bool stop = false;        // give up: no device this run (Esc came while a server was asked)
  bool avoidPulse = false;  // the Pulse server took the connection and never answered
};

using DisplayFactory = std::unique_ptr<DisplayBackend> (*)(const HostOptions& options, std::string* message);
using SoundFactory = std::unique_ptr<machine::AudioBackend> (*)(const HostOptions& options, SoundSearch* search,
                                                                std::string* message);
using CaptureFactory = std::unique_ptr<CaptureSink> (*)(const HostOptions& options, std::string* message);

enum class BackendKind { kDisplay, kSound, kCapture };

// One back-end: its name (what --help and the messages call it), a line
// about it, what it is, and where its factory is: in the module named
// (kavro-MODULE.so, module.h), or here (own). A factory gives null when
// the back-end cannot start, *message saying why.
struct Backend {
  const char* name;
  const char* description;
  BackendKind kind;
  const char* module;
  DisplayFactory own;
};

// The back-ends this build holds, sound devices in the order they are tried.
const Backend* backends(size_t* count);

std::unique_ptr<DisplayBackend> windowBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> terminalBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> headlessBackend();  // the null display
// The first sound device back-end that opens; the null one (no devices)
// when none does.
std::unique_ptr<machine::AudioBackend> soundBackend(std::string* message);
std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message);

}  // namespace host
