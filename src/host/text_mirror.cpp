// The text page on the terminal: mirrored in VGA colours while standard
// output is a colour terminal (or written out as plain text, line by line,
// when it is not one), and the recording's status line below it.
#include "host/text_mirror.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/notice.h"
#include "host/signals.h"
#include "host/terminal_write.h"
#include "host/text_screen.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

constexpr int kMaxRows = 50;

struct Mirror {
  bool mirror = false;  // stdout is a terminal: the text page is drawn on it
  bool stdoutOnPage = false;  // not mirrored: the program's output went on the page and to stdout
  bool plain = false;         // not mirrored: the page's lines go out as they are finished
  std::vector<std::string> rowsOut;  // plain: the page's first rows as written out
  bool suspended = false;
  bool valid = false;  // shadow matches what the terminal shows
  std::vector<uint16_t> shadow = std::vector<uint16_t>(kTextColumns * kMaxRows, 0);
  std::vector<uint8_t> pageCopy = std::vector<uint8_t>(kTextColumns * kMaxRows * 2, 0);
  int shadowRows = 0;
  int cursorColumn = -1, cursorRow = -1;
  int screenRows = 25, screenColumns = 80;
  std::string notice;  // a line of ours shown with the page, until the graphics start
};

Mirror& terminal() {
  static Mirror state;
  return state;
}

// A write the terminal did not take whole leaves its screen unknown: the
// next refresh draws all of it.
void writeAll(const char* data, size_t size) {
  if (!writeTerminal(STDOUT_FILENO, data, size)) terminal().valid = false;
}

void writeText(const std::string& text) { writeAll(text.data(), text.size()); }

void appendSgr(std::string& out, uint8_t attribute) {
  const uint8_t* fg = kVgaTextPalette[attribute & 0x0F];
  const uint8_t* bg = kVgaTextPalette[(attribute >> 4) & 0x07];
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "\x1b[0;%s38;2;%d;%d;%d;48;2;%d;%d;%dm", (attribute & 0x80) ? "5;" : "", fg[0],
                fg[1], fg[2], bg[0], bg[1], bg[2]);
  out += buffer;
}

void appendMove(std::string& out, int row, int column) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dH", row + 1, column + 1);
  out += buffer;
}

void querySize(Mirror& t) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    t.screenRows = size.ws_row;
    t.screenColumns = size.ws_col;
  }
}

int pageRows() { return std::clamp(int(textRows()), 1, kMaxRows); }

uint16_t cellAt(int index) {
  const uint8_t* cell = flatPointer(kTextPageAddress + uint32_t(index) * 2, 2);
  return uint16_t(cell[0] | cell[1] << 8);
}
// The end: the page stays on the terminal, but its black becomes the
// terminal's own background, so a light theme is not left with a black
// block. Text keeps its colour; other backgrounds (the banner) stay.
void releaseBlack(Mirror& t) {
  std::string out;
  int rows = std::min(pageRows(), t.screenRows);
  int columns = std::min(kTextColumns, t.screenColumns);
  for (int row = 0; row < rows; ++row) {
    int nextColumn = -1;
    for (int column = 0; column < columns; ++column) {
      uint16_t cell = cellAt(row * kTextColumns + column);
      uint8_t attribute = uint8_t(cell >> 8);
      if ((attribute >> 4 & 7) != 0) continue;
      if (column != nextColumn) appendMove(out, row, column);
      const uint8_t* fg = kVgaTextPalette[attribute & 0x0F];
      char sgr[48];
      std::snprintf(sgr, sizeof sgr, "\x1b[0;38;2;%d;%d;%d;49m", fg[0], fg[1], fg[2]);
      out += sgr;
      out += cp437Utf8(uint8_t(cell));
      nextColumn = column + 1;
    }
  }
  if (!out.empty()) writeText(out + "\x1b[0m");
}

// The notice on the terminal's row below the page, or on its last row
// while the page leaves that row blank; in the page's own grey on black.
// The shadow is not told: a page that writes there draws over it.
void appendNotice(Mirror& t, std::string& out) {
  if (t.notice.empty()) return;
  int row = pageRows() < t.screenRows ? pageRows() : t.screenRows - 1;
  if (row < pageRows()) {
    for (int column = 0; column < kTextColumns; ++column) {
      uint8_t c = uint8_t(cellAt(row * kTextColumns + column));
      if (c != 0x20 && c != 0x00) return;
    }
  }
  appendMove(out, row, 0);
  appendSgr(out, 0x07);
  out += t.notice.substr(0, size_t(std::max(std::min(t.screenColumns, kTextColumns) - 1, 1)));
}

void parkCursor(Mirror& t) {
  int rows = pageRows();
  int lastUsed = -1;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      uint8_t c = uint8_t(cellAt(row * kTextColumns + column));
      if (c != 0x20 && c != 0x00) lastUsed = row;
    }
  }
  uint8_t column = 0, row = 0;
  readCursor(&column, &row);
  int park = std::max(lastUsed + 1, int(row) + (column > 0 ? 1 : 0));
  std::string out = "\x1b[0m";
  if (park < t.screenRows) {
    appendMove(out, park, 0);
  } else {
    appendMove(out, t.screenRows - 1, 0);
    out += "\n";
  }
  writeText(out);
}

// A row of the page as plain text with its newline; empty when blank.
std::string plainRow(const uint8_t* page, int row) {
  return textPageUtf8(page + size_t(row) * kTextColumns * 2, 1);
}

// The program writes on down the page: each row above the cursor is
// finished and goes out once, at once, so a pipe reads the lines as they
// come (the countdown counts on the cursor's row, written as the page is
// left). A blank row waits for a row after it: all told, the text is the
// page's, trailing blank rows dropped. A scroll moves the rows written up
// the page; a page cleared or written over is followed anew. pageCopy and
// the cursor hold what was looked at last.
void followPlainPage(Mirror& t) {
  int rows = pageRows();
  size_t bytes = size_t(rows) * kTextColumns * 2;
  const uint8_t* page = flatPointer(kTextPageAddress, uint32_t(bytes));
  uint8_t cursorColumn = 0, cursorRow = 0;
  readCursor(&cursorColumn, &cursorRow);
  if (t.valid && std::memcmp(page, t.pageCopy.data(), bytes) == 0 && cursorColumn == t.cursorColumn &&
      cursorRow == t.cursorRow)
    return;
  std::memcpy(t.pageCopy.data(), page, bytes);
  t.cursorColumn = cursorColumn;
  t.cursorRow = cursorRow;
  t.valid = true;
  std::vector<std::string> now(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) now[size_t(row)] = plainRow(page, row);
  int written = int(t.rowsOut.size());
  int moved = 0;
  auto standsAt = [&](int up) {
    for (int row = 0; row + up < written; ++row)
      if (row >= rows || now[size_t(row)] != t.rowsOut[size_t(row + up)]) return false;
    return true;
  };
  while (moved < written && !standsAt(moved)) ++moved;
  t.rowsOut.erase(t.rowsOut.begin(), t.rowsOut.begin() + moved);
  written -= moved;
  if (cursorRow >= rows) return;  // off the page (a dialog over it): nothing is being written
  int finished = cursorRow;
  while (finished > written && now[size_t(finished - 1)].empty()) --finished;
  std::string out;
  for (int row = written; row < finished; ++row) {
    t.rowsOut.push_back(now[size_t(row)]);
    out += t.rowsOut.back().empty() ? "\n" : t.rowsOut.back();
  }
  if (out.empty()) return;
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool textMirrorActive() { return terminal().mirror; }

void followTextPage(bool on) {
  Mirror& t = terminal();
  t.plain = on;
  t.rowsOut.clear();
  t.valid = false;
}

void startTextMirror() {
  Mirror& t = terminal();
  t.mirror = true;
  if (isatty(STDERR_FILENO)) holdNotices(showNoticeOnPage);  // a line said now would land on the page
  querySize(t);
  writeText("\x1b[0m\x1b[H\x1b[2J");
  t.valid = false;
  refreshTextMirror(true);
}

}  // namespace host
namespace machine {

using namespace host;

void refreshTextMirror(bool force) {
  Mirror& t = terminal();
  if (t.plain && !t.mirror) {
    if (!t.stdoutOnPage && !inGraphicsMode()) followPlainPage(t);
    return;
  }
  if (!t.mirror || t.suspended) return;
  if (takeTerminalResize()) {
    querySize(t);
    force = true;
    writeText("\x1b[0m\x1b[2J");
  }
  int rows = pageRows();
  if (rows != t.shadowRows) force = true;
  if (force) t.valid = false;
  // Most turns nothing changed: one compare of the page settles it.
  const uint8_t* page = flatPointer(kTextPageAddress, uint32_t(rows * kTextColumns * 2));
  uint8_t cursorColumn = 0, cursorRow = 0;
  readCursor(&cursorColumn, &cursorRow);
  if (t.valid && std::memcmp(page, t.pageCopy.data(), size_t(rows) * kTextColumns * 2) == 0 &&
      cursorColumn == t.cursorColumn && cursorRow == t.cursorRow) {
    return;
  }
  std::memcpy(t.pageCopy.data(), page, size_t(rows) * kTextColumns * 2);
  std::string out;
  int attribute = -1;
  int nextIndex = -1;
  int visibleRows = std::min(rows, t.screenRows);
  int visibleColumns = std::min(kTextColumns, t.screenColumns);
  for (int row = 0; row < visibleRows; ++row) {
    for (int column = 0; column < visibleColumns; ++column) {
      int index = row * kTextColumns + column;
      uint16_t cell = cellAt(index);
      if (t.valid && t.shadow[size_t(index)] == cell) continue;
      t.shadow[size_t(index)] = cell;
      if (index != nextIndex) appendMove(out, row, column);
      if (int(cell >> 8) != attribute) {
        attribute = cell >> 8;
        appendSgr(out, uint8_t(attribute));
      }
      out += cp437Utf8(uint8_t(cell));
      nextIndex = column + 1 < visibleColumns ? index + 1 : -1;
    }
  }
  t.valid = true;
  t.shadowRows = rows;
  uint8_t column = 0, row = 0;
  readCursor(&column, &row);
  if (out.empty() && column == t.cursorColumn && row == t.cursorRow) return;
  t.cursorColumn = column;
  t.cursorRow = row;
  if (!out.empty()) appendNotice(t, out);
  out += "\x1b[0m";
  if (row < visibleRows && column < visibleColumns) {
    appendMove(out, row, column);
    out += "\x1b[?25h";
  } else {
    out += "\x1b[?25l";
  }
  writeText(out);
}

}  // namespace machine

namespace host {

void showNoticeOnPage(const std::string& line) {
  Mirror& t = terminal();
  if (!t.mirror || t.suspended) return;
  t.notice = line;
  t.valid = false;  // drawn with the page at its next refresh
}

void suspendTextMirror(bool suspended) {
  Mirror& t = terminal();
  if (t.suspended == suspended) return;
  t.suspended = suspended;
  if (suspended) t.notice.clear();  // the pictures begin: the start-up log's notice is done
  if (!suspended && t.mirror) {
    writeText("\x1b[0m\x1b[H\x1b[2J");
    t.valid = false;
    t.cursorColumn = t.cursorRow = -1;
  }
}

namespace {
int statusRow = -1;  // the terminal row the status line is on, while mirrored
bool statusShown = false;
}  // namespace

void showStatusLine(const std::string& line) {
  Mirror& t = terminal();
  std::string out;
  if (!t.mirror) {
    // A line of its own on stderr, rewritten in place.
    out = "\r" + line + "\x1b[K";
  } else {
    // Below the page, where the mirror never draws; in a graphics mode (the
    // picture fills the terminal) or on a terminal no taller than the page,
    // its last row, but only while the page is not shown.
    int row = pageRows() < t.screenRows && !inGraphicsMode() ? pageRows() : t.screenRows - 1;
    if (row < pageRows() && !inGraphicsMode()) return;
    statusRow = row;
    out =
        "\x1b"
        "7";  // save the cursor
    appendMove(out, row, 0);
    out += "\x1b[0m" + line.substr(0, size_t(std::max(t.screenColumns - 1, 1))) +
           "\x1b[K\x1b"
           "8";
  }
  statusShown = true;
  writeTerminal(STDERR_FILENO, out);
}

void endStatusLine() {
  if (!statusShown) return;
  statusShown = false;
  Mirror& t = terminal();
  // ESC 7 saves the cursor, ESC 8 puts it back.
  std::string out = t.mirror ? "\x1b"
                               "7"
                             : "\n";
  if (t.mirror) {
    appendMove(out, statusRow, 0);
    out +=
        "\x1b[0m\x1b[K\x1b"
        "8";
    if (statusRow < pageRows()) t.valid = false;  // drawn over the page: the mirror draws it all again
  }
  writeTerminal(STDERR_FILENO, out);
}

void forgetStatusLine() { statusShown = false; }

std::string textPagePlain() {
  int rows = pageRows();
  return textPageUtf8(flatPointer(kTextPageAddress, uint32_t(rows * kTextColumns * 2)), rows);
}

}  // namespace host

namespace machine {

using namespace host;

void hostWriteStandardOutput(const char* text) {
  if (!text) return;
  if (textMirrorActive()) {
    // On a terminal the text page is the screen: DOS put stdout there too.
    teletypeText(text, 0x07);
    refreshTextMirror(false);
    return;
  }
  // DOS put it on the screen as well: the window, a recording and a
  // snapshot show the closing lines on the text page. Said here, it is not
  // said again when the page is written out at the end.
  teletypeText(text, 0x07);
  terminal().stdoutOnPage = true;
  std::fputs(text, stdout);
}

void noteTextPageLeft() {
  Mirror& t = terminal();
  if (t.mirror) {
    refreshTextMirror(false);
    return;
  }
  // What has not gone out yet: the rows after those written.
  if (t.plain) followPlainPage(t);
  int rows = pageRows(), from = std::min(int(t.rowsOut.size()), rows);
  const uint8_t* page = flatPointer(kTextPageAddress, uint32_t(rows * kTextColumns * 2));
  std::string text = textPageUtf8(page + size_t(from) * kTextColumns * 2, rows - from);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  // The next text page is another.
  t.rowsOut.clear();
  t.valid = false;
}

}  // namespace machine

namespace host {

void finishTextPage() {
  Mirror& t = terminal();
  if (t.mirror) {
    if (t.suspended) {
      writeText("\x1b[0m\r\n");
    } else {
      refreshTextMirror(false);
      releaseBlack(t);
      parkCursor(t);
    }
    return;
  }
  if (!inGraphicsMode() && !t.stdoutOnPage) noteTextPageLeft();
}

}  // namespace host
