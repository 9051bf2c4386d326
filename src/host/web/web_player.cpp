// The player's host in the page: the canvas gets the held picture, the
// page has the thread back while paused, the bar's requests come through a
// queue of commands, and the page is told the player's state now and then
// (the bar, the overlay line it draws).
#include <emscripten.h>

#include <string>
#include <vector>

#include "host/player.h"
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

constexpr double kStateEveryMs = 200;

double stateToldAt = -1e9;  // page clock of the last state told

void tellPage(bool now) {
  double at = emscripten_get_now();
  if (!now && at - stateToldAt < kStateEveryMs) return;
  stateToldAt = at;
  Player& p = player();
  std::vector<double> stages;
  for (uint64_t ms : p.timeline.stageStarts()) stages.push_back(double(ms));
  uint64_t showMs = p.showMs(hostMicroseconds());
  std::string overlay = p.overlay ? p.overlayLine(showMs, p.lastHash) : std::string();
  pagePlayerState(p.inShow, p.paused, double(showMs), p.timeline.complete() ? double(p.timeline.totalMs()) : 0.0,
                  stages.data(), int(stages.size()), overlay.c_str());
  tellPageTheHeard();
}

class WebPlayerHost : public PlayerHost {
 public:
  void showScreen() override { showScreenNow(); }
  void pausedWait() override {
    pagePause(50);
    pumpPageKeys();
    takeRequests();
    handPageTheFrameLog();
  }
  void watching(uint64_t) override { tellPage(false); }
  void tell() override { tellPage(true); }
  // The bar's requests, as the keys' (the PlayerCommand's number and value).
  void takeRequests() override {
    Player& p = player();
    for (int command = pageNextCommand(); command >= 0; command = pageNextCommand()) {
      int64_t value = int64_t(pageCommandValue());
      if (command > int(PlayerCommand::kVolumeTo)) continue;
      p.request(PlayerCommand(command), value, p.showMs(hostMicroseconds()));
    }
  }
  // The page is the text screen: it holds the closing lines.
  bool showsClosingScreen() override { return true; }
};

}  // namespace

PlayerHost& playerHost() {
  static WebPlayerHost host;
  return host;
}

}  // namespace host
