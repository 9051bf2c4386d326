// The show as the program's entry plays it, once the start-up log and the
// countdown are done: again from its start whenever a seek asks, then its
// close. The native program, the page's and the tests that run the whole
// program in their own process all play it through here.
#pragma once

#include "app/main_sequence.h"
#include "host/player.h"
#include "show/stages.h"

// The player steps through the stages of the show's own table.
inline void kavroTellPlayerStages() {
  host::ShowStage stages[kShowStageCount];
  for (int i = 0; i < kShowStageCount; ++i)
    stages[i] = {kShowStages[i].name, kShowStages[i].section, kShowStages[i].module, kShowStages[i].firstPosition};
  host::setShowStages(stages, kShowStageCount);
}

// The show and its close; the exit code.
inline int kavroPlayShow() {
  kavroTellPlayerStages();
  host::showBegins();
  for (;;) {
    try {
      kavroShow();
      if (host::showFinished()) break;
    } catch (const host::ShowRewind&) {
    }
    kavroRewindShow();
  }
  int code = kavroClose();
  host::showClosed();
  return code;
}
