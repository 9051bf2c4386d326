// kavro-sdl.so: the window and the SDL sound device.
#include "host/module.h"
#include "host/sdl/sdl_backends.h"

namespace {

std::unique_ptr<machine::AudioBackend> sdlSound(const host::HostOptions& options, host::SoundSearch* search,
                                                std::string* message) {
  // search must not be null: avoidPulse is read through it at each call.
  return host::makeSdlAudio(message, options.audioLatencyMs, search->avoidPulse);
}

// Each row sets one factory pointer and leaves the others null.
const host::ModuleFactory kFactories[] = {
    {"window", host::makeWindowDisplay, nullptr, nullptr},
    {"SDL sound", nullptr, sdlSound, nullptr},
};
// The count follows the array, so a row added above needs no change here.
const host::ModuleTable kTable = {KAVRO_MODULE_ABI, kFactories, std::size(kFactories)};

}  // namespace

KAVRO_MODULE_ENTRY(sdl) { return &kTable; }
