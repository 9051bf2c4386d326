// kavro: the host starts the virtual PC, then the demo runs on it.
#include "app/main_sequence.h"
#include "host/host.h"

int main(int argc, char** argv) {
  int code = platform::startHost(argc, argv);
  if (code >= 0) return code;
  platform::exitProgram(kavroMain(argc, argv));
}
