// What the terminal on standard output can show, from the terminfo
// database: the mirrored text page needs cursor moves and colours.
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/terminal_caps.h"

namespace host {

bool terminalIsInteractive() { return isatty(STDOUT_FILENO) == 1; }

bool terminalShowsColour() {
  static int known = -1;
  if (known >= 0) return known == 1;
  const char* name = std::getenv("TERM");
  if (!name || !*name || std::strcmp(name, "dumb") == 0) {
    known = 0;
    return false;
  }
  int error = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(name, STDOUT_FILENO, &error) != 0) {
    // A terminal the database does not know: most speak ANSI.
    known = 1;
    return true;
  }
  char cup[] = "cup";
  char colors[] = "colors";
  const char* move = tigetstr(cup);
  bool canMove = move && move != reinterpret_cast<const char*>(-1);
  known = canMove && tigetnum(colors) >= 8 ? 1 : 0;
  del_curterm(cur_term);
  cur_term = saved;
  return known == 1;
}

}  // namespace host
