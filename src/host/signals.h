// Every signal handler of the program: Ctrl-C as Esc, a stop request
// leaving nothing half written, Ctrl-Z and continue, a fatal signal, a
// terminal resize. Installed by start.cpp; the text mirror asks for resizes.
#pragma once

#include <termios.h>

namespace host {

// saved/raw: the terminal modes to put back and to take again on continue
// (null when standard input is not taken raw); mirror: the text page is
// drawn on standard output. Also arranges the terminal's restoring on an
// exit() that bypasses the host's end.
void installSignalHandlers(const termios* saved, const termios* raw, bool mirror);
// The terminal back as it was found; async-signal-safe.
void restoreTerminal();
// A resize (or a continue, after which the shell has drawn over the page)
// since the last call.
bool takeTerminalResize();

}  // namespace host
