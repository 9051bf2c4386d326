// The browser host's parts as they call each other.
#pragma once

#include <cstdint>

namespace host {

// Parses the host options the page passes and prepares the machine.
// Returns -1 to go on, or an exit code.
int startWebHost(int& argc, char** argv);

// Keeps the Web Audio queue filled ahead of what is heard (main thread).
void pumpWebAudio();
// What the page hears now, in its frames and the music's (its sound test).
void tellPageTheHeard();

// The player's calls on the page (web_player.cpp): the screen onto the
// canvas now (a held picture, a seek's first), and the keys the page has.
void showScreenNow();
void pumpPageKeys();
// The frame log's new lines to the page now (they go at refreshes otherwise).
void handPageTheFrameLog();

}  // namespace host
