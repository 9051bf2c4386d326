// kavro in a web page: the page's host starts the virtual PC, then the demo
// runs on it. The show may be played again from its start (a seek), so it
// runs in a loop; the start-up log and the countdown play once.
#include "app/main_sequence.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/web/web_host.h"
#include "machine/platform.h"
#include "show/stages.h"

int main(int argc, char** argv) {
  int code = host::startWebHost(argc, argv);
  if (code >= 0) machine::exitProgram(code);
  code = kavroStartUp(argc, argv);
  if (code >= 0) machine::exitProgram(code);
  host::ShowStage stages[kShowStageCount];
  for (int i = 0; i < kShowStageCount; ++i)
    stages[i] = {kShowStages[i].name, kShowStages[i].section, kShowStages[i].module, kShowStages[i].firstPosition};
  host::setShowStages(stages, kShowStageCount);
  host::showBegins();
  for (;;) {
    try {
      kavroShow();
      if (host::showFinished()) break;
    } catch (const host::ShowRewind&) {
    }
    kavroRewindShow();
  }
  code = kavroClose();
  host::showClosed();
  machine::exitProgram(code);
}
