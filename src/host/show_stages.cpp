#include "host/show_stages.h"

namespace host {

namespace {
const char* const kStages[] = {"Start-up", "Section one", "Section two", "Section three", "Closing"};
}

bool StageWatch::follow(bool graphics, uint32_t timerStarts, std::string* title) {
  int next = stage_;
  if (stage_ < 0) {
    next = 0;
  } else if (stage_ == 0 && graphics) {
    // Section one installs its tick function after the mode is set; the
    // later sections install it again.
    startsAtGraphics_ = timerStarts;
    next = 1;
  } else if (stage_ >= 1 && stage_ <= 3 && !graphics) {
    next = 4;
  } else if ((stage_ == 1 || stage_ == 2) && timerStarts >= startsAtGraphics_ + uint32_t(stage_) + 1) {
    next = stage_ + 1;
  }
  if (next == stage_) return false;
  stage_ = next;
  *title = kStages[next];
  return true;
}

}  // namespace host
