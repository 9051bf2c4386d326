// The terminal: raw no-echo input that feeds the keyboard, the text page
// mirrored in VGA colours (or written once as plain text when standard
// output is not a terminal), and the terminal put back on every way out.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files/safe_file.h"
#include "host/host.h"
#include "host/text_screen.h"

namespace host {

using namespace machine;

namespace {

constexpr int kMaxRows = 50;

struct Terminal {
  bool raw = false;     // stdin in raw mode: key presses come from here
  bool mirror = false;  // stdout is a terminal: the text page is drawn on it
  bool suspended = false;
  bool valid = false;  // shadow matches what the terminal shows
  termios saved{};
  std::vector<uint16_t> shadow = std::vector<uint16_t>(kTextColumns * kMaxRows, 0);
  std::vector<uint8_t> pageCopy = std::vector<uint8_t>(kTextColumns * kMaxRows * 2, 0);
  int shadowRows = 0;
  int cursorColumn = -1, cursorRow = -1;
  int screenRows = 25, screenColumns = 80;
  std::string carry;  // the start of a key sequence whose rest has not come yet
  uint64_t carrySince = 0;
};

constexpr uint64_t kSequenceWaitMicros = 30000;

Terminal& terminal() {
  static Terminal state;
  return state;
}

volatile std::sig_atomic_t restored = 1;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t stopped = 0;
termios savedForSignals;
termios rawForContinue;
bool rawForSignals = false;
bool mirrorForSignals = false;

void writeAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= size_t(written);
  }
}

void writeText(const std::string& text) { writeAll(text.data(), text.size()); }

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | code >> 6);
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xE0 | code >> 12);
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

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

void querySize(Terminal& t) {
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

// When the pending Ctrl-C arrived, on the monotonic clock.
std::atomic<int64_t> interruptSince{0};

int64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void onInterrupt(int) {
  int64_t now = monotonicNanoseconds();
  if (interruptSignalPending()) {
    // A second Ctrl-C that finds the first untaken a second later: the
    // program is not listening, so let the signal end it. One that comes
    // with the first (timeout signals the program and its process group
    // too) is the same request.
    if (now - interruptSince.load() < 1000000000) return;
    files::removeScratchFiles();
    restoreTerminal();
    _exit(128 + SIGINT);
  }
  interruptSince.store(now);
  noteInterruptSignal();
}

// A request to stop (kill, a closed terminal, Ctrl-\\): nothing half
// written is left behind, and the exit status says which signal it was.
void onTerminate(int signal) {
  files::removeScratchFiles();
  restoreTerminal();
  _exit(128 + signal);
}

void onFatal(int signal) {
  files::removeScratchFiles();
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void onResize(int) { resized = 1; }

// Ctrl-Z: the shell gets its terminal back while we are stopped, and we
// take it again (and redraw) when continued.
void onStop(int) {
  int saved = errno;
  if (!restored) stopped = 1;
  restoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);  // delivered when this handler returns: the process stops there
  errno = saved;
}

void onContinue(int) {
  int saved = errno;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, nullptr);
  if (stopped) {
    stopped = 0;
    if (rawForSignals) tcsetattr(STDIN_FILENO, TCSANOW, &rawForContinue);
    restored = 0;
    resized = 1;  // the shell drew over the page: redraw all of it
  }
  errno = saved;
}

void installHandlers(bool terminalInUse) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = onTerminate;
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
  if (!terminalInUse) return;
  action.sa_handler = onResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = onContinue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = onFatal;
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(signal, &action, nullptr);
  }
}

struct KeyMap {
  char character;
  uint8_t scan;
};

// US layout: the scan code of the key that types each character.
const KeyMap kKeys[] = {
    {'1', 0x02}, {'2', 0x03},  {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07},  {'7', 0x08}, {'8', 0x09},
    {'9', 0x0A}, {'0', 0x0B},  {'-', 0x0C}, {'=', 0x0D}, {'!', 0x02}, {'@', 0x03},  {'#', 0x04}, {'$', 0x05},
    {'%', 0x06}, {'^', 0x07},  {'&', 0x08}, {'*', 0x09}, {'(', 0x0A}, {')', 0x0B},  {'_', 0x0C}, {'+', 0x0D},
    {'q', 0x10}, {'w', 0x11},  {'e', 0x12}, {'r', 0x13}, {'t', 0x14}, {'y', 0x15},  {'u', 0x16}, {'i', 0x17},
    {'o', 0x18}, {'p', 0x19},  {'[', 0x1A}, {']', 0x1B}, {'{', 0x1A}, {'}', 0x1B},  {'a', 0x1E}, {'s', 0x1F},
    {'d', 0x20}, {'f', 0x21},  {'g', 0x22}, {'h', 0x23}, {'j', 0x24}, {'k', 0x25},  {'l', 0x26}, {';', 0x27},
    {':', 0x27}, {'\'', 0x28}, {'"', 0x28}, {'`', 0x29}, {'~', 0x29}, {'\\', 0x2B}, {'|', 0x2B}, {'z', 0x2C},
    {'x', 0x2D}, {'c', 0x2E},  {'v', 0x2F}, {'b', 0x30}, {'n', 0x31}, {'m', 0x32},  {',', 0x33}, {'<', 0x33},
    {'.', 0x34}, {'>', 0x34},  {'/', 0x35}, {'?', 0x35}, {' ', 0x39},
};

void typeKey(uint8_t scan, uint8_t ascii) {
  keyPressed(scan, ascii);
  keyReleased(scan);
}

void typeCharacter(uint8_t c) {
  switch (c) {
    case 0x1B:
      pressEscape();
      return;
    case '\r':
    case '\n':
      typeKey(0x1C, 0x0D);
      return;
    case 0x7F:
    case 0x08:
      typeKey(0x0E, 0x08);
      return;
    case '\t':
      typeKey(0x0F, 0x09);
      return;
    case 0x03:
      pressEscape();
      return;
    default:
      break;
  }
  char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
  for (const KeyMap& key : kKeys) {
    if (key.character == lower) {
      typeKey(key.scan, c);
      return;
    }
  }
  // Other bytes (the rest of a UTF-8 character, control keys) have no PC key.
}

// The final byte of a cursor or editing key sequence, as its PC key.
void typeSequence(char final, int parameter) {
  switch (final) {
    case 'A':
      typeKey(0x48, 0);
      break;
    case 'B':
      typeKey(0x50, 0);
      break;
    case 'C':
      typeKey(0x4D, 0);
      break;
    case 'D':
      typeKey(0x4B, 0);
      break;
    case 'H':
      typeKey(0x47, 0);
      break;
    case 'F':
      typeKey(0x4F, 0);
      break;
    case '~':
      switch (parameter) {
        case 1:
          typeKey(0x47, 0);
          break;
        case 2:
          typeKey(0x52, 0);
          break;
        case 3:
          typeKey(0x53, 0);
          break;
        case 4:
          typeKey(0x4F, 0);
          break;
        case 5:
          typeKey(0x49, 0);
          break;
        case 6:
          typeKey(0x51, 0);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void parkCursor(Terminal& t) {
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

}  // namespace

const char* cp437Utf8(uint8_t code) {
  static char table[256][4];
  static bool ready = false;
  if (!ready) {
    for (int i = 0; i < 256; ++i) {
      std::string text;
      appendUtf8(text, i == 0 ? 0x20 : cp437Unicode(uint8_t(i)));
      std::memcpy(table[i], text.c_str(), text.size() + 1);
    }
    ready = true;
  }
  return table[code];
}

bool terminalIsInteractive() { return isatty(STDOUT_FILENO) == 1; }

bool textMirrorActive() { return terminal().mirror; }
}  // namespace host

namespace machine {

using namespace host;

bool terminalInputActive() { return terminal().raw; }

}  // namespace machine

namespace host {

void startTerminal() {
  Terminal& t = terminal();
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &t.saved) == 0) {
    termios raw = t.saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);  // Ctrl-C still raises SIGINT: it counts as Esc
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | ISTRIP);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
      t.raw = true;
      savedForSignals = t.saved;
      rawForContinue = raw;
      rawForSignals = true;
    }
  }
  t.mirror = terminalIsInteractive() && terminalShowsColour();
  mirrorForSignals = t.mirror;
  restored = !(t.raw || t.mirror);
  installHandlers(t.raw || t.mirror);
  if (t.raw || t.mirror) std::atexit(restoreTerminal);  // an exit() that bypasses exitProgram
  if (t.mirror) {
    querySize(t);
    writeText("\x1b[0m\x1b[H\x1b[2J");
    t.valid = false;
    refreshTextMirror(true);
  }
}

void restoreTerminal() {
  // Async-signal-safe: only write and tcsetattr.
  if (restored) return;
  restored = 1;
  if (mirrorForSignals) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
  }
  if (rawForSignals) tcsetattr(STDIN_FILENO, TCSANOW, &savedForSignals);
}

size_t completeTerminalInput(const std::string& bytes) {
  size_t escape = bytes.rfind('\x1b');
  if (escape == std::string::npos) return bytes.size();
  size_t i = escape + 1;
  if (i == bytes.size()) return escape;  // a lone ESC so far: Esc, or the start of a key sequence
  if (bytes[i] != '[' && bytes[i] != 'O') return bytes.size();
  ++i;
  while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  return i < bytes.size() ? bytes.size() : escape;
}

void pollTerminalInput() {
  Terminal& t = terminal();
  if (!t.raw) return;
  uint8_t buffer[256];
  ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
  uint64_t now = hostMicroseconds();
  if (count > 0) {
    // A key sequence may arrive in pieces: an unfinished one waits for the rest.
    t.carry.append(reinterpret_cast<const char*>(buffer), size_t(count));
    t.carrySince = now;
    size_t complete = completeTerminalInput(t.carry);
    feedTerminalBytes(reinterpret_cast<const uint8_t*>(t.carry.data()), complete);
    t.carry.erase(0, complete);
  } else if (!t.carry.empty() && (now - t.carrySince > kSequenceWaitMicros || now < t.carrySince)) {
    feedTerminalBytes(reinterpret_cast<const uint8_t*>(t.carry.data()), t.carry.size());
    t.carry.clear();
  }
}

void feedTerminalBytes(const uint8_t* bytes, size_t count) {
  size_t i = 0;
  while (i < count) {
    uint8_t c = bytes[i++];
    if (c == 0x1B && i < count && (bytes[i] == '[' || bytes[i] == 'O')) {
      // A key sequence: ESC [ parameters final, or ESC O final.
      ++i;
      int parameter = 0;
      while (i < count && bytes[i] >= 0x30 && bytes[i] <= 0x3F) {
        if (bytes[i] >= '0' && bytes[i] <= '9') parameter = std::min(parameter * 10 + (bytes[i] - '0'), 1000);
        ++i;
      }
      if (i < count) typeSequence(char(bytes[i++]), parameter);
      continue;
    }
    typeCharacter(c);
  }
}

}  // namespace host

namespace machine {

using namespace host;

void refreshTextMirror(bool force) {
  Terminal& t = terminal();
  if (!t.mirror || t.suspended) return;
  if (resized) {
    resized = 0;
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

void suspendTextMirror(bool suspended) {
  Terminal& t = terminal();
  if (t.suspended == suspended) return;
  t.suspended = suspended;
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
  Terminal& t = terminal();
  std::string out;
  if (!t.mirror) {
    // A line of its own on stderr, rewritten in place.
    out = "\r" + line + "\x1b[K";
  } else {
    // Below the page, where the mirror never draws; on a terminal no taller
    // than the page, its last row, but only while the page is not shown.
    int row = pageRows() < t.screenRows ? pageRows() : t.screenRows - 1;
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
  ssize_t ignored = write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
}

void endStatusLine() {
  if (!statusShown) return;
  statusShown = false;
  Terminal& t = terminal();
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
  ssize_t ignored = write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
}

std::string textPagePlain() {
  int rows = pageRows();
  std::vector<std::string> lines;
  for (int row = 0; row < rows; ++row) {
    int end = kTextColumns;
    while (end > 0) {
      uint8_t c = uint8_t(cellAt(row * kTextColumns + end - 1));
      if (c != 0x20 && c != 0x00) break;
      --end;
    }
    std::string line;
    for (int column = 0; column < end; ++column) line += cp437Utf8(uint8_t(cellAt(row * kTextColumns + column)));
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace host

namespace machine {

using namespace host;

void noteTextPageLeft() {
  Terminal& t = terminal();
  if (t.mirror) {
    refreshTextMirror(false);
    return;
  }
  std::string text = textPagePlain();
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace machine

namespace host {

void finishTextPage() {
  Terminal& t = terminal();
  if (t.mirror) {
    if (t.suspended) {
      writeText("\x1b[0m\r\n");
    } else {
      refreshTextMirror(false);
      parkCursor(t);
    }
    return;
  }
  if (!inGraphicsMode()) noteTextPageLeft();
}

}  // namespace host
