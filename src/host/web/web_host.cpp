// The browser host: the page's canvas shows the machine's screen, Web Audio
// plays its sound, the page's keys feed its keyboard, and every wait hands
// the page's one thread back to the browser. The page script (web_page.js)
// is the other half; the EM_JS functions below are all the two say to each
// other.
#include <emscripten.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/frame_log.h"
#include "host/look.h"
#include "host/notice.h"
#include "host/options.h"
#include "host/player.h"
#include "host/screen_sync.h"
#include "host/text_screen.h"
#include "host/web/web_host.h"
#include "machine/machine.h"

// clang-format off
EM_JS(void, pageSleep, (double milliseconds), {
  Asyncify.handleSleep(function(wakeUp) { kavroPage.sleep(milliseconds, wakeUp); });
});
EM_JS(double, pageWaitForFrame, (), {
  return Asyncify.handleSleep(function(wakeUp) { kavroPage.waitFrame(wakeUp); });
});
EM_JS(double, pageRefreshRate, (), { return kavroPage.refreshRate(); });
EM_JS(void, pageTextScreen, (int on), { kavroPage.textScreen(!!on); });
EM_JS(int, pageNextKey, (), { return kavroPage.nextKey(); });
EM_JS(void, pageDrawPicture, (const uint8_t* rgba, int width, int height, int scaled), {
  kavroPage.drawPicture(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, !!scaled);
});
EM_JS(int, pageOutputWidth, (), { return kavroPage.outputSize()[0]; });
EM_JS(int, pageOutputHeight, (), { return kavroPage.outputSize()[1]; });
EM_JS(void, pageScreenText, (const char* text), { kavroPage.screenText(UTF8ToString(text)); });
EM_JS(void, pageFrameLog, (const char* text), { kavroPage.frameLog(UTF8ToString(text)); });
EM_JS(void, pageStandardOutput, (const char* text), { kavroPage.standardOutput(UTF8ToString(text)); });
EM_JS(void, pageExit, (int code), { kavroPage.exit(code); });
// clang-format on

namespace host {

using namespace machine;

namespace {

constexpr double kHeadlessYieldMs = 25.0;  // the virtual clock hands the page back this often
constexpr double kFrameLogHandOverMs = 250.0;
constexpr char kFrameLogFile[] = "/kavro-frame-log.txt";

struct WebHost {
  bool graphics = false;
  int width = 0, height = 0;
  uint64_t lastPeriod = UINT64_MAX;
  std::vector<uint8_t> rgba;  // the canvas picture
  LookRenderer crt{Look::kCrt, PixelOrder::kRgba};
  bool crtRefused = false;  // said once that the screen is too small for it
  // A picture the canvas has not had: the first of a mode, or (on the
  // virtual clock, which draws only now and then) one presented since.
  bool owed = true;
  std::vector<uint16_t> text565;  // the text screen as the renderer draws it
  std::vector<uint8_t> textPage;  // the text screen as last drawn
  TextScreenState textShown;
  std::string textSent;  // the page's text as last handed to the page
  double nextYield = 0;  // page clock, ms
  double nextFrameLog = 0;
  long frameLogRead = 0;  // bytes of the frame log file handed to the page
  // The real clock in the page moves only at the waits, up to the time the
  // display's last refresh allows: one wake-up per refresh, and the
  // machine's retrace falls on the display's.
  uint64_t clockNs = 0;
  uint64_t allowedNs = 0;
};

WebHost& web() {
  static WebHost state;
  return state;
}

double pageNow() { return emscripten_get_now(); }

// The CRT look is drawn here, at the screen's own pixels; the page scales
// the plain picture itself for the others.
bool drawCrt(const uint16_t* frame, int width, int height) {
  WebHost& w = web();
  IntegerFit fit = integerFit(pageOutputWidth(), pageOutputHeight(), width, height);
  if (!fit.valid || fit.across < kCrtMinimumScale || fit.down < kCrtMinimumScale) {
    if (!w.crtRefused && w.graphics)
      hostNotice("the screen is too small for --look=crt (it needs whole scales of 3 or more); sharp");
    w.crtRefused = w.crtRefused || w.graphics;  // the text screen is left sharp quietly
    return false;
  }
  w.rgba.resize(size_t(fit.width) * size_t(fit.height) * 4);
  w.crt.draw(frame, width, height, width, reinterpret_cast<uint32_t*>(w.rgba.data()), fit.width, fit.height, fit.width);
  pageDrawPicture(w.rgba.data(), fit.width, fit.height, 1);
  return true;
}

void drawPicture565(const uint16_t* frame, int width, int height) {
  WebHost& w = web();
  // Not in a headless run; a paused or sought picture (the clock then held on
  // the virtual one) keeps the look.
  if (hostOptions().look == Look::kCrt && !hostOptions().headless && drawCrt(frame, width, height)) return;
  size_t pixels = size_t(width) * size_t(height);
  w.rgba.resize(pixels * 4);
  uint8_t* out = w.rgba.data();
  for (size_t i = 0; i < pixels; ++i) {
    uint16_t p = frame[i];
    uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    out[0] = uint8_t(r << 3 | r >> 2);
    out[1] = uint8_t(g << 2 | g >> 4);
    out[2] = uint8_t(b << 3 | b >> 2);
    out[3] = 255;
    out += 4;
  }
  pageDrawPicture(w.rgba.data(), width, height, 0);
}

void drawFrame() {
  int width = 0, height = 0;
  const uint16_t* frame = visibleFrame565(&width, &height);
  if (!frame) return;
  web().owed = false;
  drawPicture565(frame, width, height);
}

// The text page's rows as plain text, trailing blanks dropped: what the
// page offers beside the picture (window.kavro.screenText).
std::string plainTextPage(const uint8_t* cells, int rows) {
  std::string text;
  for (int row = 0; row < rows; ++row) {
    std::string line;
    for (int column = 0; column < kTextColumns; ++column) {
      line += cp437Utf8(cells[(row * kTextColumns + column) * 2]);
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  size_t end = text.find_last_not_of('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1) + "\n";
}

void drawTextPage(bool force) {
  WebHost& w = web();
  if (inGraphicsMode()) return;
  TextScreenState state = machineTextScreen(hostMicroseconds());
  if (!force && !w.owed && w.textShown.page && sameTextScreen(state, w.textShown)) return;
  w.owed = false;
  w.textPage.assign(state.page, state.page + textScreenBytes(state));
  w.textShown = state;
  w.textShown.page = w.textPage.data();
  w.text565.resize(size_t(kTextScreenWidth) * kTextScreenHeight);
  renderTextScreen(state, w.text565.data());
  drawPicture565(w.text565.data(), kTextScreenWidth, kTextScreenHeight);
  std::string text = plainTextPage(state.page, state.rows < kTextScreenRows ? state.rows : kTextScreenRows);
  if (text != w.textSent) {
    w.textSent = text;
    pageScreenText(text.c_str());
  }
}

void handOverFrameLog() {
  WebHost& w = web();
  if (hostOptions().frameLog.empty()) return;
  // The lines so far, under the scratch name until the log is finished.
  std::string path = frameLogScratchPath();
  std::FILE* file = std::fopen(path.empty() ? kFrameLogFile : path.c_str(), "rb");
  if (!file) return;
  std::string fresh;
  if (std::fseek(file, w.frameLogRead, SEEK_SET) == 0) {
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) fresh.append(block, got);
  }
  std::fclose(file);
  w.frameLogRead += long(fresh.size());
  if (!fresh.empty()) pageFrameLog(fresh.c_str());
}

void pumpKeys() {
  for (int key = pageNextKey(); key >= 0; key = pageNextKey()) {
    uint8_t scan = uint8_t(key >> 8), ascii = uint8_t(key);
    if (key & 0x10000)
      keyPressed(scan, ascii);
    else
      keyReleased(scan);
  }
}

// What the page shows at a hand-over on the virtual clock.
void showAtYield() {
  if (!inGraphicsMode())
    drawTextPage(false);
  else if (web().owed)
    drawFrame();
}

}  // namespace

void showScreenNow() {
  if (inGraphicsMode())
    drawFrame();
  else
    drawTextPage(true);
}

void pumpPageKeys() { pumpKeys(); }

void handPageTheFrameLog() { handOverFrameLog(); }

int startWebHost(int& argc, char** argv) {
  HostOptions& options = hostOptions();
  int code = parseHostOptions(argc, argv, &options);
  if (code >= 0) return code;
  // The page's file system starts with a umask that leaves new files
  // unreadable; a process usually has this one.
  umask(022);
  // The page asks for the frame log by name only; it lives in the page's memory.
  if (!options.frameLog.empty()) {
    options.frameLog = kFrameLogFile;
    std::string message;
    if (!openFrameLog(options.frameLog, &message)) {
      std::fprintf(stderr, "kavro: %s\n", message.c_str());
      return 2;
    }
  }
  useVirtualClock(options.headless);
  conventionalMemory();
  // The virtual clock keeps the native refresh; the real one the display's.
  setRefreshRate(options.headless ? 60.0 : pageRefreshRate());
  web().nextYield = pageNow() + kHeadlessYieldMs;
  return -1;
}

}  // namespace host

namespace machine {

using namespace host;

uint64_t hostPageNanoseconds() { return web().clockNs; }

// A wait past the time the display allows hands the page back until its
// next refresh; refresh N allows the clock up to the end of the machine's
// Nth retrace, so a picture presented at that retrace is on the canvas
// for that refresh.
void hostYieldUntil(uint64_t nanoseconds) {
  WebHost& w = web();
  while (nanoseconds > w.allowedNs) {
    uint64_t refresh = uint64_t(pageWaitForFrame());
    w.allowedNs = refresh * refreshPeriodNanoseconds() + blankNanoseconds();
  }
  if (nanoseconds > w.clockNs) w.clockNs = nanoseconds;
}

void hostHousekeeping(uint64_t nowMicros) {
  WebHost& w = web();
  sampleRetrace(nowMicros);
  biosTickCount();
  bool quiet = player().quiet;  // a show run quietly shows and takes nothing
  if (virtualClock()) {
    // Nothing waits on the virtual clock: hand the page back now and then
    // so it stays alive and shows how far the show is.
    double now = pageNow();
    if (now >= w.nextYield) {
      if (!quiet) showAtYield();
      if (now >= w.nextFrameLog) {
        handOverFrameLog();
        w.nextFrameLog = now + kFrameLogHandOverMs;
      }
      pageSleep(0);
      w.nextYield = pageNow() + kHeadlessYieldMs;
      if (!quiet) pumpKeys();
    }
    playerHousekeeping(nowMicros);
    return;
  }
  pumpWebAudio();
  uint64_t period = nowMicros * 1000 / refreshPeriodNanoseconds();
  if (period != w.lastPeriod) {
    w.lastPeriod = period;
    pumpKeys();
    // A present draws its picture itself; a refresh draws only what is owed.
    if (!w.graphics)
      drawTextPage(false);
    else if (w.owed)
      drawFrame();
    double now = pageNow();
    if (now >= w.nextFrameLog) {
      handOverFrameLog();
      w.nextFrameLog = now + kFrameLogHandOverMs;
    }
  }
  playerHousekeeping(nowMicros);
}

}  // namespace machine

namespace host {

// A presented picture goes on the canvas at once, not at the next refresh
// (and ?sync=screen counts it as shown then).
void showPresentedFrame() {
  noteFramePresented();
  if (web().graphics) {
    if (virtualClock())
      web().owed = true;  // drawn at the next hand-back to the page
    else
      drawFrame();
  }
  noteFrameShown(hostMicroseconds());
}

}  // namespace host

namespace machine {

using namespace host;

void displayModeChanged(bool graphics, int width, int height) {
  WebHost& w = web();
  if (graphics != w.graphics) pageTextScreen(!graphics);
  w.graphics = graphics;
  w.width = width;
  w.height = height;
  w.owed = true;
  w.lastPeriod = hostMicroseconds() * 1000 / refreshPeriodNanoseconds();
  if (!graphics) drawTextPage(true);
}

void noteTextPageLeft() { drawTextPage(false); }

void refreshTextMirror(bool force) {
  if (force) web().owed = true;
}

bool terminalInputActive() { return false; }

bool hostUnattended() { return hostOptions().headless; }

// The page takes keys whenever someone watches it.
bool hostKeyCanCome() { return !hostOptions().headless; }

void hostWriteStandardOutput(const char* text) {
  if (!text) return;
  // The text page is the page's only screen: DOS put standard output there too.
  teletypeText(text, 0x07);
  web().owed = true;
  pageStandardOutput(text);
}

void hostExitProgram(int code) {
  static bool exiting = false;
  if (exiting) emscripten_force_exit(code);
  exiting = true;
  stopTimer();
  stopTimerService();
  releaseAudioDevice();
  handOverFrameLog();
  finishFrameLog();
  drawTextPage(true);
  std::fflush(stdout);
  std::fflush(stderr);
  pageExit(code);
  emscripten_force_exit(code);
  __builtin_unreachable();
}

}  // namespace machine

namespace host {}  // namespace host
