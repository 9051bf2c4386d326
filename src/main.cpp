// kavro: the host starts the virtual PC, then the demo runs on it.
#include "app/main_sequence.h"
#include "host/start.h"
#include "machine/platform.h"

int main(int argc, char** argv) {
  int code = host::startHost(argc, argv);
  if (code >= 0) return code;
  machine::exitProgram(kavroMain(argc, argv));
}
