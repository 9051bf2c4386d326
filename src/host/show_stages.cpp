#include "host/show_stages.h"

#include <algorithm>

namespace host {

namespace {
const char* const kStages[] = {"Start-up", "Section one", "Section two", "Section three", "Closing"};
constexpr int kClosing = 4;
}

void StageWatch::showRestarts(uint32_t timerStarts) {
  stage_ = std::max(stage_, 0);  // the start-up is behind
  startsAtGraphics_ = timerStarts;
  restarted_ = true;
}

bool StageWatch::follow(bool graphics, uint32_t timerStarts, std::string* title) {
  int next = stage_;
  if (stage_ < 0) {
    next = 0;
  } else if (stage_ >= 1 && stage_ <= 3 && !graphics) {
    next = kClosing;
  } else if (stage_ == 0 && !graphics && restarted_ && timerStarts > startsAtGraphics_) {
    // Text again after the show has begun: the closing lines.
    next = kClosing;
  } else if (stage_ <= 2 && graphics) {
    // Section one installs its tick function after the mode is set; the
    // later sections install it again.
    if (stage_ == 0 && !restarted_) startsAtGraphics_ = timerStarts;
    uint32_t installs = timerStarts - startsAtGraphics_;
    next = std::max(stage_, 1 + int(std::min<uint32_t>(installs > 0 ? installs - 1 : 0, 2)));
  }
  if (next == stage_) return false;
  stage_ = next;
  *title = kStages[next];
  return true;
}

}  // namespace host
