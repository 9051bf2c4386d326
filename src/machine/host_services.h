// What the virtual PC asks of the host it runs on. The machine declares
// these and the host defines them: natively the host core (src/host), in
// the browser the web host. Which host it is, the machine cannot tell; the
// choice is made when the program is linked, like a PC's drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/platform.h"

namespace machine {

class AudioBackend;

// Housekeeping at each millisecond of the clock, on the main thread (inside
// idle() and the waits): retrace sampling, showing the frame buffer when a
// refresh is due, key sources, recording.
void hostHousekeeping(uint64_t nowMicros);

// The card entered a graphics mode of this size, or went back to text.
void displayModeChanged(bool graphics, int width, int height);
// Text mode is about to be left for graphics: the last look at the page.
void noteTextPageLeft();
// The text page changed in a way worth showing at once (a mode set).
void refreshTextMirror(bool force);

// Key presses can come from a terminal the host reads.
bool terminalInputActive();

// Whether this run may play through a sound device (not on the virtual
// clock, not when no audio was asked for).
bool audioDevicesAllowed();
// The host's sound device, or null (message says why) when it has none.
std::unique_ptr<AudioBackend> makeAudioBackend(std::string* message);
// Every block the silent output renders, as mixed (a recording takes it).
void audioRendered(const int16_t* stereoFrames, int frameCount, int rate);
// A play status query at this time: how far ahead of the heard sound the
// status is to answer (microseconds; 0 unless the host times for its screen).
uint64_t noteStatusQuery(uint64_t nowMicros);
// The status is to look ahead of the heard sound (so the mixing must run
// that far ahead of the device).
bool statusLooksAhead();

#ifndef __EMSCRIPTEN__
// The machine's sleep: until this time of CLOCK_MONOTONIC (nanoseconds)
// or until the host has something for the program (a key, a window's
// event, a signal), whichever is first. What came is given to the
// keyboard before it returns, or at the housekeeping that follows.
void hostWaitForEvent(uint64_t monotonicNanoseconds);
// Whether every key source of the host ends hostWaitForEvent: a loop that
// waits for a key and nothing else may then sleep until one comes.
bool hostEventsWake();
#endif

#ifdef __EMSCRIPTEN__
// A web page has one thread: waiting hands it back to the browser until
// this time of the page's clock (nanoseconds since start, the held and
// switched spans included).
void hostYieldUntil(uint64_t nanoseconds);
// The page's clock: the host moves it at the waits.
uint64_t hostPageNanoseconds();
#endif

// The platform.h calls only the host can answer; the machine passes them
// on (host_calls.cpp).
void hostWriteStandardOutput(const char* text);
[[noreturn]] void hostExitProgram(int code);
void hostNotePresent(const uint16_t* source, int32_t position, int32_t row);
bool hostUnattended();
bool hostKeyCanCome();
MixSettings hostMixSettings();

// Every key of every source, pressed or released, before the keyboard
// sees it: true when the host takes it for itself (the player's keys).
bool hostTakesKey(uint8_t scanCode, uint8_t ascii, bool pressed);

}  // namespace machine
