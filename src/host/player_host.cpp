// The player in the native host. A seek plays the show again from its
// start on the virtual clock, quietly, up to the moment asked for, then
// goes on from there: every picture after it is the one the unbroken show
// has at that moment. Pause holds the clock on the virtual clock, where it
// stands still while nothing waits; a step lets it run to the next picture.
#include "host/player_host.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/display.h"
#include "host/frame_log.h"
#include "host/options.h"
#include "host/player.h"
#include "host/recording.h"
#include "host/terminal_caps.h"
#include "host/terminal_input.h"
#include "host/text_mirror.h"
#include "host/text_screen.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

constexpr uint8_t kEscPressed = 0x01;
constexpr uint8_t kEscReleased = 0x81;

struct NativePlayer {
  bool realClockRun = false;  // someone watches in real time: a window or a terminal
  bool holding = false;       // paused: the clock held on the virtual clock
  uint64_t silentAtStart = 0;
  uint64_t stopMicros = UINT64_MAX;
  std::vector<uint16_t> overlaid;
  bool statusLineShown = false;
  bool statusOnDisplay = false;  // the display draws it, not standard error
  uint64_t statusLineAt = 0;
};

NativePlayer& native() {
  static NativePlayer state;
  return state;
}

void sleepMillis(long ms) {
  timespec pause{0, ms * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Off the real clock and the device: the show moves only as it waits.
void holdTime() {
  if (!native().realClockRun) return;
  switchClock(true);
  holdAudio(true);
}

void goOnInRealTime() {
  if (!native().realClockRun) return;
  switchClock(false);
  releaseAudio();
}

// The machine's side of the show as it was at the show's start.
void backToShowStart() {
  Player& p = player();
  setVirtualTime(p.showStartMicros);
  if (silentAudioOpen()) setSilentAudioMilliseconds(native().silentAtStart);
  setFrameLogNextNumber(p.presentsAtStart);
  recordingShowRestarts();
}

void handOver() {
  Player& p = player();
  p.quiet = false;
  uint64_t now = hostMicroseconds();
  if (p.seekToLog) frameLogComment("seek " + std::to_string(p.seekFromMs) + " " + std::to_string(now / 1000));
  p.seekToLog = false;
  // A clip runs to --stop, or to the show's end.
  uint64_t end = native().stopMicros != UINT64_MAX ? native().stopMicros
                 : p.timeline.complete()            ? p.showStartMicros + p.timeline.totalMs() * 1000
                                                    : 0;
  recordingStartsAt(now, end > now ? double(end - now) / 1e6 : 0);
  p.stepPresented = true;
  showFrameNow();
  if (!p.paused) {
    native().holding = false;
    goOnInRealTime();
  }
}

[[noreturn]] void seek() {
  Player& p = player();
  p.seekOwed = false;
  p.stepsOwed = 0;
  p.seekFromMs = hostMicroseconds() / 1000;
  p.seekToLog = true;
  if (!native().holding) holdTime();
  native().holding = p.paused;
  backToShowStart();
  p.quiet = true;
  p.quietUntilMicros = p.showStartMicros + p.seekTarget * 1000;
  throw ShowRewind{};
}

// The show once through to its end, quietly, then what was asked for.
[[noreturn]] void learnTimeline() {
  Player& p = player();
  p.seekFromMs = hostMicroseconds() / 1000;
  p.stepsOwed = 0;
  if (!native().holding) holdTime();
  native().holding = p.paused;
  backToShowStart();
  p.timeline.clear();
  p.timelineRun = true;
  p.quiet = true;
  p.quietUntilMicros = UINT64_MAX;
  throw ShowRewind{};
}

[[noreturn]] void refuse(const std::string& line) {
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
  // Nothing of the show was made: no log, no recording, no snapshots.
  closeFrameLog();
  useCapture(nullptr);
  hostOptions().snapshots.clear();
  player().inShow = false;
  exitProgram(kExitRefused);
}

// The overlay's line off, wherever it is.
void endStatus() {
  NativePlayer& n = native();
  if (!n.statusLineShown) return;
  n.statusLineShown = false;
  if (DisplayBackend* display = activeDisplay()) display->showOverlayLine("");
  if (!n.statusOnDisplay) endStatusLine();
}

// The overlay as a line of text: drawn by a display that draws one (the
// terminal's, whose frames a write of ours would cut), otherwise on
// standard error.
void showStatus(uint64_t now) {
  NativePlayer& n = native();
  Player& p = player();
  DisplayBackend* display = activeDisplay();
  bool terminal = !display || !display->showsTextPage();
  if (!terminal || !terminalIsInteractive()) return;
  if (!p.overlay) {
    endStatus();
    return;
  }
  bool onDisplay = display && display->drawsOverlayLine();
  // Paced on the real clock: the show's stands still while paused.
  uint64_t real = programMicroseconds();
  if (n.statusLineShown && onDisplay == n.statusOnDisplay && real - n.statusLineAt < 200000) return;
  n.statusLineAt = real;
  n.statusLineShown = true;
  n.statusOnDisplay = onDisplay;
  std::string line = p.overlayLine(p.showMs(now), p.lastHash);
  if (onDisplay) {
    forgetStatusLine();  // the display cleared the screen as it opened
    display->showOverlayLine(line);
  } else {
    if (display) display->showOverlayLine("");  // not kept for when it opens again
    showStatusLine(line);
  }
}

// Paused: the picture holds, the clock stands, and the program sleeps
// between looks at the keys.
void pausedLoop() {
  Player& p = player();
  bool overlay = p.overlay;
  showFrameNow();
  while (p.paused && !p.seekOwed && !p.timelineOwed && p.stepsOwed == 0) {
    sleepMillis(25);
    takePendingSignals();
    pumpDisplayEvents();
    pollTerminalInput();
    uint8_t scan = lastScanCode();
    if (scan == kEscPressed || scan == kEscReleased) {
      p.paused = false;  // Esc ends the show: the demo sees it at its next pass
      break;
    }
    setAudioGain(p.gain());
    // Drawn again only when the overlay changes or the window asks (it was
    // uncovered, resized): a held picture costs nothing.
    DisplayBackend* display = activeDisplay();
    if (p.overlay != overlay || (display && display->wantsPictureAgain())) {
      overlay = p.overlay;
      showFrameNow();
    }
    showStatus(hostMicroseconds());
  }
}

}  // namespace

void showBegins() {
  Player& p = player();
  NativePlayer& n = native();
  const HostOptions& options = hostOptions();
  p.handOver = handOver;
  p.inShow = true;
  p.showStartMicros = hostMicroseconds();
  p.presentsAtStart = frameLogNextNumber();
  n.silentAtStart = silentAudioMilliseconds();
  n.realClockRun = !virtualClock();
  if (!options.start.given && !options.stop.given) return;
  // The show once through, quietly, to learn its length and stages: a
  // moment outside the show is refused before the show.
  p.timeline.clear();
  p.timelineRun = true;
  p.quiet = true;
  p.quietUntilMicros = UINT64_MAX;
  holdTime();
}

bool showFinished() {
  Player& p = player();
  NativePlayer& n = native();
  if (!p.timelineRun) {
    // The end, reached quietly by a seek past it: the closing is seen.
    if (p.quiet) handOver();
    p.inShow = false;
    return true;
  }
  p.timeline.finish(p.showMs(hostMicroseconds()));
  p.timelineRun = false;
  uint64_t target = 0;
  if (p.timelineOwed) {
    // Asked for during the show: the request is made now, at its time. Only
    // a request that moves the show is a seek in the log; any other comes
    // back to where it was asked.
    p.timelineOwed = false;
    target = p.owedAtMs;
    bool sought = false;
    if (p.requestOwed) {
      p.requestOwed = false;
      p.request(p.owedCommand, p.owedValue, p.owedAtMs);
      if (p.seekOwed) target = p.seekTarget, sought = true;
      p.seekOwed = false;
    }
    p.seekToLog = sought;
  } else {
    const HostOptions& options = hostOptions();
    uint64_t stopMs = p.timeline.totalMs();
    std::string why;
    if (options.start.given && !p.timeline.resolve(options.start, &target, &why))
      refuse("--start=" + options.start.text + ": " + why);
    if (options.stop.given && !p.timeline.resolve(options.stop, &stopMs, &why))
      refuse("--stop=" + options.stop.text + ": " + why);
    if (options.stop.given && stopMs <= target)
      refuse("--stop=" + options.stop.text + " is not after the start (" + formatShowTime(target) + ")");
    // Someone watching: the show begins now, the clock in step with real
    // time again (a recording of the run is set beside it by the clock).
    if (n.realClockRun) p.showStartMicros = programMicroseconds() / 1000 * 1000;
    n.stopMicros = options.stop.given ? p.showStartMicros + stopMs * 1000 : UINT64_MAX;
    p.seekToLog = false;
  }
  backToShowStart();
  p.quiet = true;
  p.quietUntilMicros = p.showStartMicros + target * 1000;
  if (target == 0 && !p.seekToLog) handOver();
  return false;
}

void showClosed() {
  Player& p = player();
  p.inShow = false;
  p.paused = false;
  endStatus();
  double seconds = hostOptions().holdEndSeconds;
  if (!(seconds > 0)) return;
  uint64_t micros = uint64_t(seconds * 1e6);
  if (activeCapture() && virtualClock()) {
    // The last seconds of the recording: the closing screen.
    uint64_t end = hostMicroseconds() + micros;
    uint64_t from = hostMicroseconds();
    while (hostMicroseconds() < end) idle();
    recordSilence(hostMicroseconds() - from);
    return;
  }
  DisplayBackend* display = activeDisplay();
  if (!native().realClockRun || !display || !display->showsTextPage() || !display->takesKeys()) return;
  // The window holds the closing screen until the time is up or a key comes.
  while (keyWaiting()) readKey();
  uint64_t end = hostMicroseconds() + micros;
  while (hostMicroseconds() < end && !keyWaiting()) {
    uint8_t scan = lastScanCode();
    if (scan == kEscPressed) break;
    idle();
  }
}

void playerHousekeeping(uint64_t nowMicros) {
  Player& p = player();
  NativePlayer& n = native();
  if (!p.inShow) return;
  if (p.quiet) {
    if (p.quietRunEnds(nowMicros)) p.handOver();
    return;
  }
  if (nowMicros >= n.stopMicros) exitProgram(kExitShowEnded);
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  if (!n.realClockRun) return;
  setAudioGain(p.gain());
  showStatus(nowMicros);
  if (!p.paused) {
    if (n.holding) {
      n.holding = false;
      goOnInRealTime();
    }
    return;
  }
  if (!n.holding) {
    holdTime();
    n.holding = true;
    p.stepPresented = true;
  }
  if (!p.stepPresented) return;  // a step on its way to its picture
  if (p.stepsOwed == 0) pausedLoop();
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  if (!p.paused) {
    n.holding = false;
    goOnInRealTime();
  } else if (p.stepsOwed > 0) {
    --p.stepsOwed;
    p.stepPresented = false;
  }
}

const uint16_t* playerOverlay(const uint16_t* frame, int width, int height) {
  Player& p = player();
  if (!p.overlay || !p.inShow || !frame || width < 64 || height < 32) return frame;
  DisplayBackend* display = activeDisplay();
  if (!display || !display->showsTextPage()) return frame;  // the terminal has its status line
  NativePlayer& n = native();
  n.overlaid.assign(frame, frame + size_t(width) * size_t(height));
  std::string line = p.overlayLine(p.showMs(hostMicroseconds()), p.lastHash);
  // 8-pixel glyphs: a line longer than the picture is wide goes on in a
  // second line above it, broken at a space.
  size_t columns = size_t(width / 8);
  std::vector<std::string> lines;
  const size_t most = height >= 36 ? 2 : 1;
  while (line.size() > columns && lines.size() + 1 < most) {
    size_t cut = line.rfind(' ', columns);
    if (cut == std::string::npos || cut == 0) cut = columns;
    lines.push_back(line.substr(0, cut));
    line.erase(0, cut + (cut < line.size() && line[cut] == ' ' ? 1 : 0));
  }
  lines.push_back(line.substr(0, columns));
  // A darkened band at the foot of the picture, the lines in it.
  int top = height - 1 - 17 * int(lines.size());
  for (int y = top; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint16_t& pixel = n.overlaid[size_t(y) * size_t(width) + size_t(x)];
      pixel = uint16_t((pixel >> 2) & 0x39E7);
    }
  for (size_t l = 0; l < lines.size(); ++l)
    for (size_t c = 0; c < lines[l].size(); ++c) {
      const uint8_t* glyph = textGlyph(uint8_t(lines[l][c]));
      for (int row = 0; row < 16; ++row)
        for (int bit = 0; bit < 8; ++bit)
          if (glyph[row] & (0x80 >> bit))
            n.overlaid[size_t(top + 1 + 17 * int(l) + row) * size_t(width) + c * 8 + size_t(bit)] = 0xFFE0;
    }
  return n.overlaid.data();
}

}  // namespace host

namespace machine {

bool hostTakesKey(uint8_t scanCode, uint8_t ascii, bool pressed) {
  return host::player().takesKey(scanCode, ascii, pressed, hostMicroseconds());
}

}  // namespace machine
