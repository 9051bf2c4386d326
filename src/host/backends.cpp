// The back-ends this build holds. Which ones is settled when the build is
// configured (KAVRO_HOST_SDL, KAVRO_HOST_TERMINAL, KAVRO_HOST_CAPTURE); the
// null back-ends are always there. The host core asks only here, so a build
// without a back-end links without its library.
#include "host/backends.h"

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

// A sound server that reports its latency first; SDL for everything else,
// and whenever the user names an SDL driver. A server that took the connection and never answered is not asked again
// through SDL this run: each of its ways in would wait half a minute more.
std::unique_ptr<AudioBackend> soundBackend(std::string* message) {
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
  bool avoidPulse = server == SoundServer::kSilent;
#else
  bool avoidPulse = false;
#endif
  if (auto audio = makeSdlAudio(message, hostOptions().audioLatencyMs, avoidPulse)) return audio;
#else
  *message = std::string(kNotBuilt) + "sound device";
#endif
  return makeNullAudio();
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
