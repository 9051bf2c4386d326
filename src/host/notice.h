// One line for the user on stderr. Called by every part of the host that
// has something to say; start.cpp says the kept lines at the end.
#pragma once

#include <string>

namespace host {

// "kavro: " and the newline are added. While the text page is mirrored on
// the terminal stderr shares, it waits for the end, so it never lands on
// the page; a line said before is not said again.
void hostNotice(const std::string& line);
// The end: the lines that waited for it.
void sayHeldNotices();

}  // namespace host
