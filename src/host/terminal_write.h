// Writing to the terminal without ever being held by it. A terminal whose
// reader stopped (a stuck emulator, a paused ssh session) takes nothing;
// a plain write() to it waits for ever, and no Esc or stop request could
// end the program. Every write to the terminal goes through here: on our
// own non-blocking descriptor of it (the shared one keeps its flags, so
// the shell is not disturbed), with a deadline, and once the program is
// ending, only what the terminal takes at once.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Opens our own descriptors of the terminals behind standard output and
// standard error (when they are terminals). Started by start.cpp.
void openTerminalWriters();

// Writes data to fd (STDOUT_FILENO or STDERR_FILENO). On a terminal it
// waits for it at most a while (less once ending, and not at all after
// it stopped taking anything, until it takes a whole write again);
// elsewhere it writes as write() does. False when some was dropped.
bool writeTerminal(int fd, const char* data, size_t size);
inline bool writeTerminal(int fd, const std::string& text) { return writeTerminal(fd, text.data(), text.size()); }

// From now on the program is ending: writes wait no more than a moment.
void terminalEnding();
bool terminalIsEnding();

// What the terminal takes now, the rest dropped; async-signal-safe (the
// handlers' restoring of the terminal).
void writeTerminalNow(int fd, const char* data, size_t size);

}  // namespace host
