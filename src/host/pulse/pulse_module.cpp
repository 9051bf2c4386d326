// kavro-pulse.so: sound through a PulseAudio or PipeWire server.
#include <cstdlib>

#include "host/module.h"
#include "host/notice.h"
#include "host/pulse/pulse_audio.h"

namespace {

// A sound server that reports its latency, unless the user names an SDL
// driver. A server that did not take the connection, or took it and never
// answered, is not asked again through SDL this run: each of its ways in
// (SDL's PulseAudio driver, ALSA's Pulse plugin) would fail or wait the
// same, and talk about it on stderr from threads of their own.
std::unique_ptr<machine::AudioBackend> pulseSound(const host::HostOptions&, host::SoundSearch* search,
                                                  std::string* message) {
  const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
  if (sdlDriver && *sdlDriver) return nullptr;
  host::SoundServer server = host::SoundServer::kNone;
  auto audio = host::makePulseAudio(message, &server);
  if (audio) return audio;
  search->stop = server == host::SoundServer::kEscape;
  search->avoidPulse = true;
  if (server == host::SoundServer::kSilent) host::hostNotice(*message + "; the show goes on without it");
  return nullptr;
}

const host::ModuleFactory kFactories[] = {{"PulseAudio", nullptr, pulseSound, nullptr}};
const host::ModuleTable kTable = {KAVRO_MODULE_ABI, kFactories, std::size(kFactories)};

}  // namespace

KAVRO_MODULE_ENTRY(pulse) { return &kTable; }
