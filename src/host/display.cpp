// The display: opened and closed as the card changes mode, and the hand-
// over of pictures to it, at a present and at each refresh; the host's
// housekeeping of every millisecond.
#include "host/display.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/frame_log.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/recording.h"
#include "host/screen_sync.h"
#include "host/terminal_input.h"
#include "host/text_mirror.h"
#include "host/text_screen.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace host {

using namespace machine;

namespace {

struct Display {
  std::unique_ptr<DisplayBackend> backend;
  bool terminal = false;  // draws on the terminal the page is mirrored on
  bool open = false;
  int width = 0, height = 0;
  uint64_t lastPeriod = UINT64_MAX;  // the refresh period of the last hand-over
  std::vector<uint16_t> textScreen = std::vector<uint16_t>(size_t(kTextScreenWidth) * kTextScreenHeight);
};

Display& display() {
  static Display state;
  return state;
}

void closeDisplay() {
  Display& d = display();
  if (d.backend && d.open) d.backend->close();
  d.open = false;
}

void followDisplayRate() {
  Display& d = display();
  setRefreshRate(d.backend ? d.backend->refreshRate() : 60.0);
  // A new rate: the next hand-over is at the next blank of the new timing.
  d.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
}

}  // namespace

DisplayBackend* activeDisplay() { return display().backend.get(); }

void useDisplay(std::unique_ptr<DisplayBackend> backend, bool terminal) {
  Display& d = display();
  closeDisplay();
  d.backend = std::move(backend);
  d.terminal = d.backend && terminal;
  d.lastPeriod = UINT64_MAX;
}

// A display that shows the text page opens on it, and keeps its window
// from one mode to the next.
void openTextScreen() {
  Display& d = display();
  if (!d.backend || !d.backend->showsTextPage()) return;
  if (d.open && d.width == kTextScreenWidth && d.height == kTextScreenHeight) return;
  if (d.backend->open(kTextScreenWidth, kTextScreenHeight)) {
    d.open = true;
    d.width = kTextScreenWidth;
    d.height = kTextScreenHeight;
  } else {
    std::fprintf(stderr, "kavro: the display did not open for the text screen; going on without it\n");
    closeDisplay();
    d.backend.reset();
  }
  followDisplayRate();
}

void showPresentedFrame() {
  Display& d = display();
  noteFramePresented();
  // Shown at once, not at the next refresh boundary: a frame presented
  // just after the retrace would otherwise wait a whole refresh.
  if (d.backend && d.open) {
    int width = 0, height = 0;
    if (const uint16_t* frame = visibleFrame565(&width, &height))
      d.backend->refresh(playerOverlay(frame, width, height), width, height);
  }
  // A recording shows it at its next frame (hostHousekeeping); anything
  // else, now.
  if (!(activeCapture() && virtualClock())) noteFrameShown(hostMicroseconds());
}

void showFrameNow() {
  Display& d = display();
  d.lastPeriod = UINT64_MAX;
  if (!d.backend || !d.open) return;
  int width = 0, height = 0;
  if (const uint16_t* frame = visibleFrame565(&width, &height)) {
    d.backend->refresh(playerOverlay(frame, width, height), width, height);
  } else if (d.backend->showsTextPage()) {
    renderTextScreen(machineTextScreen(hostMicroseconds()), d.textScreen.data());
    d.backend->refresh(d.textScreen.data(), kTextScreenWidth, kTextScreenHeight);
  }
}

void pumpDisplayEvents() {
  Display& d = display();
  if (d.backend && d.open) d.backend->pumpEvents();
}

}  // namespace host

namespace machine {

using namespace host;

void displayModeChanged(bool graphics, int width, int height) {
  Display& d = display();
  if (!graphics) {
    if (d.backend && d.backend->showsTextPage())
      openTextScreen();
    else
      closeDisplay();
    if (d.terminal) suspendTextMirror(false);
    refreshTextMirror(true);
    return;
  }
  recordingModeChanged(width, height);
  if (!d.backend) {
    setRefreshRate(60.0);
    d.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
    return;
  }
  bool resize = d.open && (d.width != width || d.height != height);
  if (resize && !d.backend->showsTextPage()) {
    closeDisplay();
    resize = false;
  }
  if (!d.open || resize) {
    if (d.terminal) suspendTextMirror(true);
    if (d.backend->open(width, height)) {
      d.open = true;
      d.width = width;
      d.height = height;
    } else {
      std::fprintf(stderr, "kavro: the display did not open at %dx%d; going on without it\n", width, height);
      if (d.terminal) suspendTextMirror(false);
      d.backend.reset();
    }
  }
  setRefreshRate(d.backend ? d.backend->refreshRate() : 60.0);
  // A new rate: the next hand-over is at the next blank of the new timing.
  d.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
}

void hostHousekeeping(uint64_t nowMicros) {
  Display& d = display();
  sampleRetrace(nowMicros);
  takePendingSignals();
  biosTickCount();
  // A show run quietly shows, records and takes nothing.
  if (player().quiet) {
    playerHousekeeping(nowMicros);
    return;
  }
  uint64_t period = nowMicros * 1000 / refreshPeriodNanoseconds();
  bool newPeriod = period != d.lastPeriod;
  if (newPeriod) {
    d.lastPeriod = period;
    if (d.backend && d.open) {
      int width = 0, height = 0;
      if (const uint16_t* frame = visibleFrame565(&width, &height)) {
        d.backend->refresh(playerOverlay(frame, width, height), width, height);
      } else if (d.backend->showsTextPage()) {
        renderTextScreen(machineTextScreen(nowMicros), d.textScreen.data());
        d.backend->refresh(d.textScreen.data(), kTextScreenWidth, kTextScreenHeight);
      }
      d.backend->pumpEvents();
    }
  }
  recordingHousekeeping(nowMicros, newPeriod);
  refreshTextMirror(false);
  pollTerminalInput();
  playerHousekeeping(nowMicros);
}

bool hostKeyCanCome() {
  Display& d = display();
  return terminalInputActive() || (d.backend && d.open && d.backend->takesKeys());
}

}  // namespace machine
