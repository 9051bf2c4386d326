// Stand-ins for the four host back-ends until their own files land. Weak,
// so a real definition elsewhere wins; the owner of sdl_window.cpp,
// sdl_audio.cpp, terminal_display.cpp and capture.cpp deletes each one here
// (and this file once it is empty) when theirs is in.
#include "platform/host.h"

namespace platform {

__attribute__((weak)) std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions&, std::string* message) {
  if (message) *message = "no terminal display in this build";
  return nullptr;
}

}  // namespace platform
