// The display: opened and closed as the card changes mode, and the one
// hand-over of pictures to it. A present is shown at once; a refresh hands
// over only what the back-end has not got (a new mode's first picture, one
// it did not take, one it asks for again) and a text screen that changed.
// Also the host's housekeeping of every millisecond.
#include "host/display.h"
#include "host/notice.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/flash_report.h"
#include "host/frame_log.h"
#include "host/options.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/recording.h"
#include "host/screen_sync.h"
#include "host/terminal_input.h"
#include "host/terminal_write.h"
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
  uint64_t lastPeriod = UINT64_MAX;  // the refresh period housekeeping last served
  bool shownGraphics = false;        // a graphics mode was set
  // A picture the back-end has not got: the mode's first, or one it did not take.
  bool owed = false;
  // The text screen as last handed over (a display that shows the page).
  std::vector<uint8_t> textPage;
  TextScreenState textShown;
  std::vector<uint16_t> textScreen;  // sized at its first use: most runs never draw it
};

// Never destroyed: an exit() from inside a library (Xlib's, when the
// display server goes away) must not close a window on a connection that
// is gone, which waits for an answer forever. A proper end closes the
// display itself first (useDisplay(nullptr)).
Display& display() {
  static Display& state = *new Display;
  return state;
}

void closeDisplay() {
  Display& d = display();
  if (d.backend && d.open) d.backend->close();
  d.open = false;
}

// The one hand-over: the back-end gets the picture, and owes nothing
// when it took it.
void handOver(const uint16_t* frame, int width, int height) {
  Display& d = display();
  d.owed = !d.backend->refresh(playerOverlay(frame, width, height), width, height);
}

// The text screen, when it differs from the one handed over last (or the
// back-end wants it again, or has not got it).
void handOverTextScreen(uint64_t nowMicros) {
  Display& d = display();
  TextScreenState state = machineTextScreen(nowMicros);
  bool same = !d.owed && d.textShown.page && sameTextScreen(state, d.textShown);
  if (same && !d.backend->wantsPictureAgain()) return;
  size_t bytes = textScreenBytes(state);
  d.textPage.assign(state.page, state.page + bytes);
  d.textShown = state;
  d.textShown.page = d.textPage.data();
  d.textScreen.resize(size_t(kTextScreenWidth) * kTextScreenHeight);
  renderTextScreen(state, d.textScreen.data());
  handOver(d.textScreen.data(), kTextScreenWidth, kTextScreenHeight);
}

void followDisplayRate() {
  Display& d = display();
  setRefreshRate(d.backend ? d.backend->refreshRate() : 60.0);
  // A new rate: the next hand-over is at the next blank of the new timing.
  d.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
}

}  // namespace

DisplayBackend* activeDisplay() { return display().backend.get(); }

DisplayBackend* shownDisplay() {
  Display& d = display();
  return d.open ? d.backend.get() : nullptr;
}

void useDisplay(std::unique_ptr<DisplayBackend> backend, bool terminal) {
  Display& d = display();
  closeDisplay();
  d.backend = std::move(backend);
  d.terminal = d.backend && terminal;
  d.lastPeriod = UINT64_MAX;
  d.owed = true;
}

// A display that shows the text page opens on it, and keeps its window
// from one mode to the next.
void openTextScreen() {
  Display& d = display();
  if (!d.backend || !d.backend->showsTextPage()) return;
  if (d.open && d.width == kTextScreenWidth && d.height == kTextScreenHeight) return;
  if (d.backend->open(kTextScreenWidth, kTextScreenHeight)) {
    d.open = true;
    d.owed = true;
    d.width = kTextScreenWidth;
    d.height = kTextScreenHeight;
  } else {
    hostNotice("the display did not open for the text screen; going on without it");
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
    if (const uint16_t* frame = visibleFrame565(&width, &height)) handOver(frame, width, height);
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
  d.owed = true;
  if (const uint16_t* frame = visibleFrame565(&width, &height))
    handOver(frame, width, height);
  else if (d.backend->showsTextPage())
    handOverTextScreen(hostMicroseconds());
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
  d.owed = true;  // a new mode: its first picture goes out at the next refresh
  if (!graphics) {
    // Text again after the show's pictures: the show is ending, and a
    // terminal that stopped reading must not hold its end.
    if (d.shownGraphics) terminalEnding();
    if (d.backend && d.backend->showsTextPage())
      openTextScreen();
    else
      closeDisplay();
    if (d.terminal) suspendTextMirror(false);
    refreshTextMirror(true);
    return;
  }
  d.shownGraphics = true;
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
      hostNoticef("the display did not open at %dx%d; going on without it", width, height);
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
  // A show run quietly shows and records nothing. A snapshot whose moment
  // it passes (one before --start) is taken from it: the same picture as
  // the unbroken show's, not the first one after the hand-over.
  if (player().quiet) {
    if (!player().timelineRun && virtualClock()) quietRunSnapshots(nowMicros);
    playerHousekeeping(nowMicros);
    return;
  }
  uint64_t period = nowMicros * 1000 / refreshPeriodNanoseconds();
  bool newPeriod = period != d.lastPeriod;
  if (newPeriod) {
    d.lastPeriod = period;
    if (d.backend && d.open) {
      // A present showed its picture at once; here only what is owed or
      // asked for, and the text screen when it changed.
      int width = 0, height = 0;
      if (const uint16_t* frame = visibleFrame565(&width, &height)) {
        if (d.owed || d.backend->wantsPictureAgain()) handOver(frame, width, height);
      } else if (d.backend->showsTextPage()) {
        handOverTextScreen(nowMicros);
      }
      d.backend->pumpEvents();
    }
  }
  recordingHousekeeping(nowMicros, newPeriod);
  if (hostOptions().flashReport && virtualClock()) flashReportHousekeeping(nowMicros);
  refreshTextMirror(false);
  pollTerminalInput();
  playerHousekeeping(nowMicros);
}

bool hostKeyCanCome() {
  Display& d = display();
  return terminalInputActive() || (d.backend && d.open && d.backend->takesKeys());
}

}  // namespace machine
