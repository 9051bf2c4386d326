// Terminal bytes -> the keyboard model: raw, no-echo input in every mode,
// characters as the US layout's keys, cursor and editing sequences as the
// PC's grey keys. A key sequence may arrive in pieces.
#include "host/terminal_input.h"

#include <unistd.h>

#include <algorithm>

#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

struct TerminalInput {
  bool raw = false;   // stdin in raw mode: key presses come from here
  std::string carry;  // the start of a key sequence whose rest has not come yet
  uint64_t carrySince = 0;
};

constexpr uint64_t kSequenceWaitMicros = 30000;

TerminalInput& input() {
  static TerminalInput state;
  return state;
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

}  // namespace

bool startTerminalInput(termios* saved, termios* raw) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, saved) != 0) return false;
  // A job in the background (`kavro --headless ... &`) leaves the
  // terminal's modes alone: changing them would stop it (SIGTTOU), and
  // its keys belong to the shell.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  *raw = *saved;
  raw->c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);  // Ctrl-C still raises SIGINT: it counts as Esc
  raw->c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | ISTRIP);
  raw->c_cc[VMIN] = 0;
  raw->c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, raw) != 0) return false;
  input().raw = true;
  return true;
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
  TerminalInput& t = input();
  if (!t.raw) return;
  uint8_t buffer[256];
  ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
  // The wait for a sequence's rest is the terminal's time, not the show's:
  // the show's clock stands still while it is paused, and a lone Esc must
  // still come through then.
  uint64_t now = programMicroseconds();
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

bool terminalInputWaiting() { return !input().carry.empty(); }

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

bool terminalInputActive() { return host::input().raw; }

}  // namespace machine
