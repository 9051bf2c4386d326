#include "host/sdl/sdl_events.h"

#include <SDL_syswm.h>

namespace host {

int sdlEventDescriptor(SDL_Window* window) {
  if (!window) return -1;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) return ConnectionNumber(info.info.x11.display);
#endif
  return -1;
}

bool sdlEventsWaiting() {
  // Pumping moves what the display connection has buffered into SDL's
  // queue, and reads what the descriptor holds.
  SDL_PumpEvents();
  return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
}

}  // namespace host
