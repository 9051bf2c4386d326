// The show's stages, as a recording's chapters, from what the machine
// shows of them: the start-up log in text mode, the first graphics mode
// (section one), each later section's start (it installs the tick function
// again) and the return to text mode (the closing lines).
#pragma once

#include <cstdint>
#include <string>

namespace host {

class StageWatch {
 public:
  // At each picture of a recording: returns true, with the chapter's title,
  // when a stage starts at this time.
  bool follow(bool graphics, uint32_t timerStarts, std::string* title);
  // The show plays again from its start (a seek, the run after the
  // timeline's), the tick function installed timerStarts times so far: the
  // stages are counted from there, and a recording that begins later in
  // the show (a clip) starts in the stage it begins in.
  void showRestarts(uint32_t timerStarts);

 private:
  int stage_ = -1;
  uint32_t startsAtGraphics_ = 0;
  bool restarted_ = false;  // startsAtGraphics_ is the show's start
};

}  // namespace host
