// One line for the user on stderr. Called by every part of the host that
// has something to say; the text mirror holds them, start.cpp says the
// held lines at the end.
#pragma once

#include <string>

namespace host {

// "kavro: " and the newline are added. While the text page is mirrored on
// the terminal stderr shares, it waits for the end, so it never lands on
// the page; a line said before is not said again.
void hostNotice(const std::string& line);
// The same, the line made as printf makes it.
void hostNoticef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// From now on the lines wait for the end: the text page is mirrored on
// the terminal stderr shares.
// onPage: where a sound notice shows meanwhile (the page's own line).
void holdNotices(void (*onPage)(const std::string& line));
// Where the lines go (each whole, "kavro: " and the newline included);
// null: standard error as a stream. The native host sends them through
// its terminal writer, which never waits long on a terminal.
void sendNoticesTo(void (*write)(const std::string& text));
// The end: the lines that waited for it.
void sayHeldNotices();
// Why there is no sound: like hostNotice, but while the page is mirrored
// it is shown at once, on the terminal's row below the page's cursor (the
// row after the start-up log's audio line), before the countdown, rather
// than after the show. From the main thread.
void hostSoundNotice(const std::string& line);

}  // namespace host
