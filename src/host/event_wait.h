// The main thread's sleep: until the machine's next deadline or until
// something comes for the program (a key on the terminal, a window's event,
// a signal). Defines hostWaitForEvent and hostEventsWake of
// machine/host_services.h.
#pragma once

namespace host {

// Opens the wake-up pipe the signal handlers write to (start.cpp, before
// installing them; the first wait opens it otherwise).
void openEventWait();
// Ends the main thread's wait at once; async-signal-safe, any thread.
void wakeEventWait();

}  // namespace host
