// The player in the native host: what the program's entry calls around
// the show, and what the housekeeping of every millisecond asks of it.
#pragma once

#include <cstdint>

namespace host {

// Thrown out of the demo's wait when the show is to play again from its
// start (a seek); the program's entry catches it, rewinds the demo's
// state and runs the show again.
struct ShowRewind {};

// The show is about to begin (after the countdown). It may first run
// quietly to its end to learn its timeline (an interactive run, or one
// with --start/--stop).
void showBegins();
// The show ran to its end. False: it was the timeline run; the entry
// rewinds the demo and plays the show again (from --start, quietly up to it).
bool showFinished();
// The closing lines are on the text page: the window holds them, a
// recording records them (--hold-end).
void showClosed();
// From the housekeeping of every millisecond, after the keys: hand-over
// at the end of a quiet run, --stop, a seek (throws ShowRewind), pause.
void playerHousekeeping(uint64_t nowMicros);

// The frame for a display: the picture itself, or a copy with the
// overlay line over it (never the picture recorded, logged or snapshot).
const uint16_t* playerOverlay(const uint16_t* frame, int width, int height);

// ---- What the player asks of the host core (host.cpp).
void showFrameNow();       // the display gets the screen now (a held picture, a seek's)
void pumpDisplayEvents();  // the display's keys and window events
// A clip (--start with --capture): nothing is recorded until its start,
// then from this time of the clock on.
void recordingWaitsForClip();
void recordingStartsAt(uint64_t micros, double expectedSeconds = 0);
// The show is set back to its start: a recording's stages count from here.
void recordingShowRestarts();
// This much silence at the end of a recording (the held closing screen).
void recordSilence(uint64_t micros);

}  // namespace host
