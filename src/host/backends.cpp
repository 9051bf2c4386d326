// The back-ends this build holds. Which ones is settled when the build is
// configured (KAVRO_HOST_SDL, KAVRO_HOST_TERMINAL, KAVRO_HOST_CAPTURE); the
// null back-ends are always there. The host core asks only here, so a build
// without a back-end links without its library.
#include "host/backends.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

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
const char kNotBuilt[] = "this build of kavro has no ";
}

std::unique_ptr<DisplayBackend> windowBackend(const HostOptions& options, std::string* message) {
#if KAVRO_HOST_SDL
  return makeWindowDisplay(options, message);
#else
  (void)options;
  *message = std::string(kNotBuilt) + "window";
  return nullptr;
#endif
}

std::unique_ptr<DisplayBackend> terminalBackend(const HostOptions& options, std::string* message) {
#if KAVRO_HOST_TERMINAL
  return makeTerminalDisplay(options, message);
#else
  (void)options;
  *message = std::string(kNotBuilt) + "terminal display";
  return nullptr;
#endif
}

std::unique_ptr<DisplayBackend> headlessBackend() { return makeNullDisplay(); }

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

// A sound server that reports its latency first; SDL for everything else,
// and whenever the user names an SDL driver. A server that did not take
// the connection, or took it and never answered, is not asked again
// through SDL this run: each of its ways in would fail or wait the same.
std::unique_ptr<AudioBackend> chooseSoundBackend(std::string* message) {
#if KAVRO_HOST_PULSE
  SoundServer server = SoundServer::kNone;
  const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
  if (!(sdlDriver && *sdlDriver)) {
    if (auto audio = makePulseAudio(message, &server)) return audio;
    if (server == SoundServer::kEscape) return makeNullAudio();
    if (server == SoundServer::kSilent) hostNotice(*message + "; the show goes on without it");
  }
#endif
#if KAVRO_HOST_SDL
#if KAVRO_HOST_PULSE
  // Our own connection failed: SDL's PulseAudio driver (and ALSA's Pulse
  // plugin) would only fail the same way, and talk about it on stderr
  // from threads of their own.
  bool avoidPulse = !(sdlDriver && *sdlDriver);
#else
  bool avoidPulse = false;
#endif
  if (auto audio = makeSdlAudio(message, hostOptions().audioLatencyMs, avoidPulse)) return audio;
#else
  *message = std::string(kNotBuilt) + "sound device";
#endif
  // Said when a device is opened: "no sound (SDL's reason)".
  std::string why = *message;
  if (why.rfind("no audio: ", 0) == 0) why.erase(0, 10);
  return makeNullAudio(why);
}

}  // namespace

std::unique_ptr<AudioBackend> soundBackend(std::string* message) {
  pointPulseAtSystemServer();
  return chooseSoundBackend(message);
}

std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message) {
#if KAVRO_HOST_CAPTURE
  return makeCapture(options, message);
#else
  (void)options;
  *message = std::string(kNotBuilt) + "recorder";
  return nullptr;
#endif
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
