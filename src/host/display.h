// The display: which back-end shows the machine's screen, its opening and
// closing at mode changes, and the one hand-over of pictures to it.
// Used by start.cpp (the choice at start-up, the end) and the tests.
#pragma once

#include <memory>

#include "host/backend.h"

namespace host {

DisplayBackend* activeDisplay();
// The back-end while it is open, else null.
DisplayBackend* shownDisplay();
// Installs a back-end (start-up, tests); null removes it. terminal: it
// draws on the terminal the text page is mirrored on.
void useDisplay(std::unique_ptr<DisplayBackend> display, bool terminal);
// A display that shows the text page opens on it at start-up.
void openTextScreen();

}  // namespace host
