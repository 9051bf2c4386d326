// The back-ends this build holds, as one table. Which ones is settled when
// the build is configured (KAVRO_HOST_SDL, KAVRO_HOST_TERMINAL,
// KAVRO_HOST_CAPTURE, KAVRO_HOST_PULSE); the null back-ends are always
// there. The host core asks only here, so a build without a back-end links
// without its library.
#include "host/backends.h"

#include <sys/stat.h>
#include <unistd.h>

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
// driver. A server that did not take the connection, or took it and never
// answered, is not asked again through SDL this run: each of its ways in
// (SDL's PulseAudio driver, ALSA's Pulse plugin) would fail or wait the
// same, and talk about it on stderr from threads of their own.
std::unique_ptr<AudioBackend> pulseSound(const HostOptions&, SoundSearch* search, std::string* message) {
  const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
  if (sdlDriver && *sdlDriver) return nullptr;
  SoundServer server = SoundServer::kNone;
  auto audio = makePulseAudio(message, &server);
  if (audio) return audio;
  search->stop = server == SoundServer::kEscape;
  search->avoidPulse = true;
  if (server == SoundServer::kSilent) hostNotice(*message + "; the show goes on without it");
  return nullptr;
}
#endif

#if KAVRO_HOST_SDL
std::unique_ptr<AudioBackend> sdlSound(const HostOptions& options, SoundSearch* search, std::string* message) {
  return makeSdlAudio(message, options.audioLatencyMs, search->avoidPulse);
}
#endif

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
  pointPulseAtSystemServer();
  SoundSearch search;
  bool any = false;
  for (const Backend& backend : kBackends) {
    if (!backend.sound) continue;
    any = true;
    if (auto audio = backend.sound(hostOptions(), &search, message)) return audio;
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
