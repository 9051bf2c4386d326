// The back-ends this build holds, as one table. Which ones is settled when
// the build is configured (KAVRO_HOST_SDL, KAVRO_HOST_TERMINAL,
// KAVRO_HOST_CAPTURE, KAVRO_HOST_PULSE); the null back-ends are always
// there. Each of the others is a module, opened when a run first asks for
// it, so a run that never asks loads none of its libraries.
#include "host/backends.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/module.h"
#include "host/null/null_backends.h"

namespace host {

using namespace machine;

namespace {

// No XDG_RUNTIME_DIR and a HOME that is no folder of ours: libpulse
// cannot make the per-user folder where a server's socket would be, and
// says so on stderr at every lookup, from SDL's and ALSA's threads too.
// Only the system-wide server can answer then: name it, as libpulse would
// try next, and nothing is looked up.
void pointPulseAtSystemServer() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("XDG_RUNTIME_DIR") || set("PULSE_RUNTIME_PATH") || set("PULSE_SERVER")) return;
  const char* home = std::getenv("HOME");
  struct stat info;
  if (home && *home && stat(home, &info) == 0 && S_ISDIR(info.st_mode) && access(home, W_OK) == 0) return;
  setenv("PULSE_SERVER", "unix:/var/run/pulse/native", 0);
}

std::unique_ptr<DisplayBackend> nullDisplay(const HostOptions&, std::string*) { return makeNullDisplay(); }

// The one place that knows which back-ends were built (KAVRO_HOST_* when
// the build was configured); the null display is always there. A new
// back-end is a row here, its factory in its module's entry (its folder's
// *_module.cpp), and its module in CMakeLists.txt.
const Backend kBackends[] = {
#if KAVRO_HOST_SDL
    {"window", "a window through SDL2, with its keyboard", BackendKind::kDisplay, "sdl", nullptr},
#endif
#if KAVRO_HOST_TERMINAL
    {"terminal display", "pictures in the terminal: half blocks, or libchafa's symbols and pictures",
     BackendKind::kDisplay, "terminal", nullptr},
#endif
    {"null display", "a screen no one looks at", BackendKind::kDisplay, nullptr, nullDisplay},
#if KAVRO_HOST_PULSE
    {"PulseAudio", "a PulseAudio or PipeWire stream whose latency the server reports", BackendKind::kSound,
     "pulse", nullptr},
#endif
#if KAVRO_HOST_SDL
    {"SDL sound", "a sound device through SDL2", BackendKind::kSound, "sdl", nullptr},
#endif
#if KAVRO_HOST_CAPTURE
    {"recorder", "a video of the show through ffmpeg", BackendKind::kCapture, "capture", nullptr},
#endif
};

const Backend* find(const char* name) {
  for (const Backend& backend : kBackends)
    if (std::strcmp(backend.name, name) == 0) return &backend;
  return nullptr;
}

std::string notBuilt(const char* what) { return std::string("this build of kavro has no ") + what; }

// The module's factory for this back-end; null (message says why) when
// the module is missing or broken.
const ModuleFactory* factoryOf(const Backend& backend, std::string* message) {
  const ModuleTable* table = openModule(backend.module, message);
  if (!table) return nullptr;
  for (size_t i = 0; i < table->count; ++i)
    if (std::strcmp(table->factories[i].backend, backend.name) == 0) return &table->factories[i];
  *message = std::string("kavro-") + backend.module + ".so has no " + backend.name;
  return nullptr;
}

std::unique_ptr<DisplayBackend> displayNamed(const char* name, const HostOptions& options, std::string* message) {
  const Backend* backend = find(name);
  if (!backend) {
    *message = notBuilt(name);
    return nullptr;
  }
  if (backend->own) return backend->own(options, message);
  const ModuleFactory* factory = factoryOf(*backend, message);
  return factory && factory->display ? factory->display(options, message) : nullptr;
}

}  // namespace

const Backend* backends(size_t* count) {
  *count = std::size(kBackends);
  return kBackends;
}

std::unique_ptr<DisplayBackend> windowBackend(const HostOptions& options, std::string* message) {
  return displayNamed("window", options, message);
}

std::unique_ptr<DisplayBackend> terminalBackend(const HostOptions& options, std::string* message) {
  return displayNamed("terminal display", options, message);
}

std::unique_ptr<DisplayBackend> headlessBackend() { return makeNullDisplay(); }

std::unique_ptr<AudioBackend> soundBackend(std::string* message) {
  pointPulseAtSystemServer();
  SoundSearch search;
  bool any = false;
  for (const Backend& backend : kBackends) {
    if (backend.kind != BackendKind::kSound) continue;
    any = true;
    const ModuleFactory* factory = factoryOf(backend, message);
    if (!factory || !factory->sound) continue;
    if (auto audio = factory->sound(hostOptions(), &search, message)) return audio;
    if (search.stop) break;
  }
  if (!any) *message = notBuilt("sound device");
  if (search.stop) return makeNullAudio();
  // Said when a device is opened: "no sound (SDL's reason)".
  std::string why = *message;
  if (why.rfind("no audio: ", 0) == 0) why.erase(0, 10);
  return makeNullAudio(why);
}

std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message) {
  const Backend* backend = find("recorder");
  if (!backend) {
    *message = notBuilt("recorder");
    return nullptr;
  }
  const ModuleFactory* factory = factoryOf(*backend, message);
  return factory && factory->capture ? factory->capture(options, message) : nullptr;
}

}  // namespace host

namespace machine {

bool audioDevicesAllowed() {
  const host::HostOptions& options = host::hostOptions();
  // The virtual clock never plays through a device: its time is not the listener's.
  return !options.noAudio && !options.headless && options.capture.empty() && !virtualClock();
}

std::unique_ptr<AudioBackend> makeAudioBackend(std::string* message) { return host::soundBackend(message); }

}  // namespace machine
