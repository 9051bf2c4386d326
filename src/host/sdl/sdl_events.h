// Waiting on a window's events: the descriptor its display connection
// reads them from. Kept apart from the window, as the system's window
// headers define many common names.
#pragma once

#include <SDL.h>

namespace host {

// The descriptor that turns readable when events come for the window; -1
// when the video driver gives none (then they are pumped at each refresh).
int sdlEventDescriptor(SDL_Window* window);
// Events the library has read already but not handed out: a wait on the
// descriptor would not see them.
bool sdlEventsWaiting();

}  // namespace host
