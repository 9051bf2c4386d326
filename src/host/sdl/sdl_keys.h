// Window keys as the PC keyboard reports them: a set-1 scan code and the
// character the BIOS would put beside it (US layout).
#pragma once

#include <SDL.h>

#include <cstdint>

namespace host {

struct PcKey {
  uint8_t scanCode;  // 0: a key the PC keyboard has no code for
  uint8_t ascii;     // 0 for keys without a character (arrows, F-keys)
};

PcKey pcKeyFor(SDL_Scancode key, Uint16 modifiers);

}  // namespace host
