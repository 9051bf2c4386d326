// What the terminal on standard output can show. Asked by start.cpp (the
// choice of display, the mirror) and the terminal display.
#pragma once

namespace host {

bool terminalIsInteractive();  // standard output is a terminal
// ... and one that can move its cursor and show colours (not TERM=dumb):
// otherwise the text page comes as plain text, without escapes.
bool terminalShowsColour();

}  // namespace host
