// A back-end that brings libraries of its own (SDL2, libpulse, libchafa,
// ...) is a module of the program, kavro-NAME.so, loaded only when a run
// chooses it: a headless run, --help and --version load none of them.
// Each module exports one function, kavro_module_NAME, giving its
// factories by back-end name. The tests and tools link the same code in.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

#include "host/backends.h"

// What the program and its modules share: the classes of backend.h, the
// options, the machine's calls. A module of another build is refused, not
// called. Raise the number whenever one of those changes shape.
#define KAVRO_MODULE_ABI "kavro modules 1 " KAVRO_MODULE_VERSION

namespace host {

struct ModuleFactory {
  const char* backend;  // its name in kBackends[]
  DisplayFactory display;
  SoundFactory sound;
  CaptureFactory capture;
};

struct ModuleTable {
  const char* abi;  // KAVRO_MODULE_ABI of the build it came from
  const ModuleFactory* factories;
  size_t count;
};

using ModuleEntry = const ModuleTable* (*)();

// The module's table, loaded on first use (modules.cpp: from beside the
// program, then the installed folder), or linked in (modules_linked.cpp,
// the tests and tools). Null when it cannot be had; *message says why, and
// a module that is there but does not load has been reported once.
const ModuleTable* openModule(const char* module, std::string* message);

}  // namespace host

#define KAVRO_MODULE_ENTRY(name) extern "C" __attribute__((visibility("default"))) const host::ModuleTable* kavro_module_##name()
