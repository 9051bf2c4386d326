// The player in the page, as the native host has it (host/player_host.cpp):
// a seek plays the show again from its start on the virtual clock, quietly,
// up to the moment asked for; pause holds the clock on the virtual clock.
// While paused the page is handed back between looks at the keys and the
// bar. The page's bar asks through a queue of commands, and is told the
// player's state now and then.
#include <emscripten.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/frame_log.h"
#include "host/options.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/web/web_host.h"
#include "machine/machine.h"

// clang-format off
EM_JS(int, pageNextCommand, (), { return kavroPage.nextCommand(); });
EM_JS(double, pageCommandValue, (), { return kavroPage.commandValue(); });
EM_JS(void, pagePlayerState, (int inShow, int paused, double showMs, double totalMs, const double* stages,
                              int stageCount, const char* overlay), {
  kavroPage.playerState({ inShow: !!inShow, paused: !!paused, showMs: showMs, totalMs: totalMs,
    stages: Array.from(HEAPF64.subarray(stages >> 3, (stages >> 3) + stageCount)), overlay: UTF8ToString(overlay) });
});
EM_JS(void, pagePause, (double milliseconds), {
  Asyncify.handleSleep(function(wakeUp) { kavroPage.sleep(milliseconds, wakeUp); });
});
// clang-format on

namespace host {

using namespace machine;

namespace {

constexpr uint8_t kEscPressed = 0x01;
constexpr uint8_t kEscReleased = 0x81;
constexpr double kStateEveryMs = 200;

struct WebPlayer {
  bool realClockRun = false;
  bool holding = false;  // paused: the clock held on the virtual clock
  uint64_t silentAtStart = 0;
  uint64_t stopMicros = UINT64_MAX;
  double stateAt = -1e9;  // page clock of the last state told
};

WebPlayer& web() {
  static WebPlayer state;
  return state;
}

void holdTime() {
  if (!web().realClockRun) return;
  switchClock(true);
  holdAudio(true);
}

void goOnInRealTime() {
  if (!web().realClockRun) return;
  switchClock(false);
  releaseAudio();
}

void backToShowStart() {
  Player& p = player();
  setVirtualTime(p.showStartMicros);
  if (silentAudioOpen()) setSilentAudioMilliseconds(web().silentAtStart);
  setFrameLogNextNumber(p.presentsAtStart);
}

void tellPage(bool now) {
  WebPlayer& w = web();
  double at = emscripten_get_now();
  if (!now && at - w.stateAt < kStateEveryMs) return;
  w.stateAt = at;
  Player& p = player();
  std::vector<double> stages;
  for (uint64_t ms : p.timeline.stageStarts()) stages.push_back(double(ms));
  uint64_t showMs = p.showMs(hostMicroseconds());
  std::string overlay = p.overlay ? p.overlayLine(showMs, p.lastHash) : std::string();
  pagePlayerState(p.inShow, p.paused, double(showMs), p.timeline.complete() ? double(p.timeline.totalMs()) : 0.0,
                  stages.data(), int(stages.size()), overlay.c_str());
}

// The bar's requests, as the keys' (the PlayerCommand's number and value).
void takeCommands() {
  Player& p = player();
  for (int command = pageNextCommand(); command >= 0; command = pageNextCommand()) {
    int64_t value = int64_t(pageCommandValue());
    if (command > int(PlayerCommand::kVolumeTo)) continue;
    p.request(PlayerCommand(command), value, p.showMs(hostMicroseconds()));
  }
}

void handOver() {
  Player& p = player();
  p.quiet = false;
  uint64_t now = hostMicroseconds();
  if (p.seekToLog) frameLogComment("seek " + std::to_string(p.seekFromMs) + " " + std::to_string(now / 1000));
  p.seekToLog = false;
  p.stepPresented = true;
  showScreenNow();
  if (!p.paused) {
    web().holding = false;
    goOnInRealTime();
  }
  tellPage(true);
}

[[noreturn]] void rewind(uint64_t untilMicros, bool timeline) {
  Player& p = player();
  p.seekFromMs = hostMicroseconds() / 1000;
  p.stepsOwed = 0;
  if (!web().holding) holdTime();
  web().holding = p.paused;
  backToShowStart();
  if (timeline) p.timeline.clear();
  p.timelineRun = timeline;
  p.quiet = true;
  p.quietUntilMicros = untilMicros;
  throw ShowRewind{};
}

[[noreturn]] void seek() {
  Player& p = player();
  p.seekOwed = false;
  p.seekToLog = true;
  rewind(p.showStartMicros + p.seekTarget * 1000, false);
}

[[noreturn]] void learnTimeline() { rewind(UINT64_MAX, true); }

[[noreturn]] void refuse(const std::string& line) {
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
  closeFrameLog();
  player().inShow = false;
  exitProgram(kExitRefused);
}

// Paused: the picture holds on the canvas, the clock stands, and the page
// has the thread between looks at the keys and the bar.
void pausedLoop() {
  Player& p = player();
  tellPage(true);
  while (p.paused && !p.seekOwed && !p.timelineOwed && p.stepsOwed == 0) {
    pagePause(50);
    pumpPageKeys();
    takeCommands();
    uint8_t scan = lastScanCode();
    if (scan == kEscPressed || scan == kEscReleased) {
      p.paused = false;  // Esc ends the show: the demo sees it at its next pass
      break;
    }
    tellPage(false);
  }
  tellPage(true);
}

}  // namespace

void showBegins() {
  Player& p = player();
  WebPlayer& w = web();
  const HostOptions& options = hostOptions();
  p.handOver = handOver;
  p.inShow = true;
  p.showStartMicros = hostMicroseconds();
  p.presentsAtStart = frameLogNextNumber();
  w.silentAtStart = silentAudioMilliseconds();
  w.realClockRun = !virtualClock();
  // A moment outside the show is refused before the show: the show once
  // through, quietly, first, to learn its length and stages.
  if (!options.start.given && !options.stop.given) return;
  p.timeline.clear();
  p.timelineRun = true;
  p.quiet = true;
  p.quietUntilMicros = UINT64_MAX;
  holdTime();
}

bool showFinished() {
  Player& p = player();
  WebPlayer& w = web();
  if (!p.timelineRun) {
    if (p.quiet) handOver();
    p.inShow = false;
    tellPage(true);
    return true;
  }
  p.timeline.finish(p.showMs(hostMicroseconds()));
  p.timelineRun = false;
  uint64_t target = 0;
  if (p.timelineOwed) {
    // Asked for during the show: the request is made now, at its time; only
    // one that moves the show is a seek in the log.
    p.timelineOwed = false;
    target = p.owedAtMs;
    bool sought = false;
    if (p.requestOwed) {
      p.requestOwed = false;
      p.request(p.owedCommand, p.owedValue, p.owedAtMs);
      if (p.seekOwed) {
        target = p.seekTarget;
        sought = true;
      }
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
    if (w.realClockRun) p.showStartMicros = programMicroseconds() / 1000 * 1000;
    w.stopMicros = options.stop.given ? p.showStartMicros + stopMs * 1000 : UINT64_MAX;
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
  tellPage(true);
}

void playerHousekeeping(uint64_t nowMicros) {
  Player& p = player();
  WebPlayer& w = web();
  if (!p.inShow) return;
  if (p.quiet) {
    if (p.quietRunEnds(nowMicros)) handOver();
    return;
  }
  if (nowMicros >= w.stopMicros) exitProgram(kExitShowEnded);
  if (!w.realClockRun) return;
  takeCommands();
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  tellPage(false);
  if (!p.paused) {
    if (w.holding) {
      w.holding = false;
      goOnInRealTime();
    }
    return;
  }
  if (!w.holding) {
    holdTime();
    w.holding = true;
    p.stepPresented = true;
  }
  if (!p.stepPresented) return;  // a step on its way to its picture
  if (p.stepsOwed == 0) pausedLoop();
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  if (!p.paused) {
    w.holding = false;
    goOnInRealTime();
  } else if (p.stepsOwed > 0) {
    --p.stepsOwed;
    p.stepPresented = false;
  }
}

}  // namespace host

namespace machine {

bool hostTakesKey(uint8_t scanCode, uint8_t ascii, bool pressed) {
  return host::player().takesKey(scanCode, ascii, pressed, hostMicroseconds());
}

}  // namespace machine
