// kavro in a web page: the page's host starts the virtual PC, then the demo
// runs on it.
#include "app/main_sequence.h"
#include "host/web/web_host.h"
#include "machine/platform.h"

int main(int argc, char** argv) {
  int code = host::startWebHost(argc, argv);
  if (code >= 0) machine::exitProgram(code);
  machine::exitProgram(kavroMain(argc, argv));
}
