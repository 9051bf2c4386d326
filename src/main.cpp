// kavro: the host starts the virtual PC, then the demo runs on it. The
// show may be played again from its start (a seek), so it runs in a loop;
// the start-up log and the countdown play once.
#include "app/main_sequence.h"
#include "host/host.h"
#include "host/player_host.h"
#include "show/stages.h"

int main(int argc, char** argv) {
  int code = platform::startHost(argc, argv);
  if (code >= 0) return code;
  code = kavroStartUp(argc, argv);
  if (code >= 0) platform::exitProgram(code);
  platform::ShowStage stages[kShowStageCount];
  for (int i = 0; i < kShowStageCount; ++i)
    stages[i] = {kShowStages[i].name, kShowStages[i].section, kShowStages[i].module, kShowStages[i].firstPosition};
  platform::setShowStages(stages, kShowStageCount);
  platform::showBegins();
  for (;;) {
    try {
      kavroShow();
      if (platform::showFinished()) break;
    } catch (const platform::ShowRewind&) {
    }
    kavroRewindShow();
  }
  code = kavroClose();
  platform::showClosed();
  platform::exitProgram(code);
}
