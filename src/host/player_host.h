// The player in the native host: the overlay over the window's picture,
// and what the player's host asks of the rest of the native host. The
// player's course itself is in host/player.h.
#pragma once

#include <cstdint>

#include "host/player.h"

namespace host {

// The frame for a display: the picture itself, or a copy with the
// overlay line over it (never the picture recorded, logged or snapshot).
const uint16_t* playerOverlay(const uint16_t* frame, int width, int height);

// ---- What the player asks of the host core (host.cpp).
void showFrameNow();       // the display gets the screen now (a held picture, a seek's)
void pumpDisplayEvents();  // the display's keys and window events
// The recording runs from this time of the clock on, for about
// expectedSeconds (0: not known): a clip's start (see useCapture), or the
// hand-over in a recording from the program's start.
void recordingStartsAt(uint64_t micros, double expectedSeconds = 0);
// The show is set back to its start: the recording's stages count from here.
void recordingShowRestarts();
// This much silence at the end of a recording (the held closing screen).
void recordSilence(uint64_t micros);

}  // namespace host
