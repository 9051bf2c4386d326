// Terminal bytes -> the keyboard model. Started by start.cpp, polled at
// every millisecond by display.cpp's housekeeping; the tests feed bytes.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Raw, no-echo mode when standard input is a terminal; false when it is
// not one. saved and raw receive the modes before and after.
bool startTerminalInput(termios* saved, termios* raw);
void pollTerminalInput();  // bytes from the terminal -> keyboard model
// The start of a key sequence waits for its rest (a little while only).
bool terminalInputWaiting();
void feedTerminalBytes(const uint8_t* bytes, size_t count);
// How much of the bytes can be fed now: all but an unfinished key sequence at the end.
size_t completeTerminalInput(const std::string& bytes);

}  // namespace host
