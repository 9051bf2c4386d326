// The text page on the terminal: mirrored in VGA colours while standard
// output is a colour terminal, written as plain text otherwise; the
// recording's status line below it. Started by start.cpp; the machine
// asks for refreshes (host_services.h).
#pragma once

#include <string>

namespace host {

void startTextMirror();  // standard output a colour terminal: the mirror draws from now on
bool textMirrorActive();
// Standard output no colour terminal: on, each line of the page goes out
// as plain text once it is finished (a pipe reads the log as it comes);
// off, the page goes out whole as it is left.
void followTextPage(bool on);
void suspendTextMirror(bool suspended);  // a terminal display draws graphics
void finishTextPage();                   // exit: dump or park the cursor below the page
// A line of ours drawn with the page, not on it, in the page's own
// colours: below the page, or on the terminal's last row while the page
// leaves it blank; until the pictures begin.
void showNoticeOnPage(const std::string& line);
// Rows of the text page as plain UTF-8 text, trailing blanks and empty rows dropped.
std::string textPagePlain();

// A status line on stderr (a terminal), rewritten in place: the recording's
// progress. While the page is mirrored it stands below the page.
void showStatusLine(const std::string& line);
void endStatusLine();
// The screen was cleared under it (a terminal display began): nothing to take off.
void forgetStatusLine();

}  // namespace host
