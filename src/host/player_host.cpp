// The player in the native host: the window's picture and the terminal's
// status line, the sleep while paused, and a recording's clip and closing.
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

struct NativePlayer {
  std::vector<uint16_t> overlaid;
  bool overlayDrawn = false;  // the overlay as the display last had it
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

class NativePlayerHost : public PlayerHost {
 public:
  void showScreen() override {
    native().overlayDrawn = player().overlay;
    showFrameNow();
  }
  void pausedWait() override {
    sleepMillis(25);
    takePendingSignals();
    pumpDisplayEvents();
    pollTerminalInput();
  }
  void watching(uint64_t clockMicros) override {
    setAudioGain(player().gain());
    showStatus(clockMicros);
  }
  void pausedTurn(uint64_t clockMicros) override {
    setAudioGain(player().gain());
    // Drawn again only when the overlay changes or the window asks (it was
    // uncovered, resized): a held picture costs nothing.
    DisplayBackend* display = activeDisplay();
    if (player().overlay != native().overlayDrawn || (display && display->wantsPictureAgain())) showScreen();
    showStatus(clockMicros);
  }
  void showRewound() override { recordingShowRestarts(); }
  void recordFrom(uint64_t clockMicros, double expectedSeconds) override {
    recordingStartsAt(clockMicros, expectedSeconds);
  }
  void dropOutputs() override { useCapture(nullptr); }
  void showEnded() override { endStatus(); }
  bool recordClosing(uint64_t micros) override {
    if (!activeCapture() || !virtualClock()) return false;
    // The last seconds of the recording: the closing screen.
    uint64_t from = hostMicroseconds();
    uint64_t end = from + micros;
    while (hostMicroseconds() < end) idle();
    recordSilence(hostMicroseconds() - from);
    return true;
  }
  bool showsClosingScreen() override {
    // The window holds it; headless runs and the terminal do not wait.
    DisplayBackend* display = activeDisplay();
    return display && display->showsTextPage() && display->takesKeys();
  }
};

}  // namespace

PlayerHost& playerHost() {
  static NativePlayerHost host;
  return host;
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
