// The browser host's parts as they call each other.
#pragma once

#include <cstdint>

namespace platform {

// Parses the host options the page passes and prepares the machine.
// Returns -1 to go on, or an exit code.
int startWebHost(int& argc, char** argv);

// Hands the page's thread back to the browser until this time of the
// clock (nanoseconds since start); 0 or past: just once round the page.
void hostYieldUntil(uint64_t nanoseconds);

// Keeps the Web Audio queue filled ahead of what is heard (main thread).
void pumpWebAudio();

}  // namespace platform
