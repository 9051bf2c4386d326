// The back-ends this build holds, as one table. Which ones is settled when
// the build is configured (KAVRO_HOST_SDL, KAVRO_HOST_TERMINAL,
// KAVRO_HOST_CAPTURE, KAVRO_HOST_PULSE); the null back-ends are always
// there. The host core asks only here, so a build without a back-end links
// without its library.
#include "host/backends.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/notice.h"
#include "host/null/null_backends.h"
#if KAVRO_HOST_SDL
#include "host/sdl/sdl_backends.h"
#endif
#if KAVRO_HOST_TERMINAL
#include "host/terminal/terminal_display.h"
#endif
#if KAVRO_HOST_CAPTURE
#include "host/capture/capture.h"
#endif
#if KAVRO_HOST_PULSE
#include "host/pulse/pulse_audio.h"
#endif

namespace host {

using namespace machine;

namespace {

#if KAVRO_HOST_PULSE
// A sound server that reports its latency, unless the user names an SDL
// driver. A server that took the connection and never answered is not
// asked again through SDL this run: each of its ways in would wait half a
// minute more.
std::unique_ptr<AudioBackend> pulseSound(const HostOptions&, SoundSearch* search, std::string* message) {
  const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
  if (sdlDriver && *sdlDriver) return nullptr;
  SoundServer server = SoundServer::kNone;
  auto audio = makePulseAudio(message, &server);
  if (audio) return audio;
  search->stop = server == SoundServer::kEscape;
  search->avoidPulse = server == SoundServer::kSilent;
  if (server == SoundServer::kSilent) hostNotice(*message + "; the show goes on without it");
  return nullptr;
}
#endif

#if KAVRO_HOST_SDL
std::unique_ptr<AudioBackend> sdlSound(const HostOptions& options, SoundSearch* search, std::string* message) {
  return makeSdlAudio(message, options.audioLatencyMs, search->avoidPulse);
}
#endif

std::unique_ptr<DisplayBackend> nullDisplay(const HostOptions&, std::string*) { return makeNullDisplay(); }

// The one place that knows which back-ends were built (KAVRO_HOST_* when
// the build was configured); the null display is always there. A new
// back-end is a row here, its factory in its folder's header, and its
// library in CMakeLists.txt.
const Backend kBackends[] = {
#if KAVRO_HOST_SDL
    {"window", "a window through SDL2, with its keyboard", makeWindowDisplay, nullptr, nullptr},
#endif
#if KAVRO_HOST_TERMINAL
    {"terminal display", "pictures in the terminal: half blocks, or libchafa's symbols and pictures",
     makeTerminalDisplay, nullptr, nullptr},
#endif
    {"null display", "a screen no one looks at", nullDisplay, nullptr, nullptr},
#if KAVRO_HOST_PULSE
    {"PulseAudio", "a PulseAudio or PipeWire stream whose latency the server reports", nullptr, pulseSound,
     nullptr},
#endif
#if KAVRO_HOST_SDL
    {"SDL sound", "a sound device through SDL2", nullptr, sdlSound, nullptr},
#endif
#if KAVRO_HOST_CAPTURE
    {"recorder", "a video of the show through ffmpeg", nullptr, nullptr, makeCapture},
#endif
};

const Backend* find(const char* name) {
  for (const Backend& backend : kBackends)
    if (std::strcmp(backend.name, name) == 0) return &backend;
  return nullptr;
}

std::string notBuilt(const char* what) { return std::string("this build of kavro has no ") + what; }

std::unique_ptr<DisplayBackend> displayNamed(const char* name, const HostOptions& options, std::string* message) {
  if (const Backend* backend = find(name)) return backend->display(options, message);
  *message = notBuilt(name);
  return nullptr;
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
  SoundSearch search;
  bool any = false;
  for (const Backend& backend : kBackends) {
    if (!backend.sound) continue;
    any = true;
    if (auto audio = backend.sound(hostOptions(), &search, message)) return audio;
    if (search.stop) break;
  }
  if (!any) *message = notBuilt("sound device");
  return makeNullAudio();
}

std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message) {
  if (const Backend* backend = find("recorder")) return backend->capture(options, message);
  *message = notBuilt("recorder");
  return nullptr;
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
