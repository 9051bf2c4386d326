// kavro in a web page: the page's host starts the virtual PC, then the demo
// runs on it. The start-up log and the countdown play once; the show may
// play again from its start (a seek).
#include "app/main_sequence.h"
#include "host/web/web_host.h"
#include "machine/platform.h"
#include "main_show.h"

int main(int argc, char** argv) {
  int code = host::startWebHost(argc, argv);
  if (code >= 0) machine::exitProgram(code);
  code = kavroStartUp(argc, argv);
  if (code >= 0) machine::exitProgram(code);
  machine::exitProgram(kavroPlayShow());
}
