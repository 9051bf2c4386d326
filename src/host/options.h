// The host options (all start with "--"), taken out of the argument list
// before the demo sees its own switches. Filled by start.cpp (and the
// browser's host); read by every part of the host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/look.h"
#include "host/player.h"
#include "machine/vbe_adapter.h"

namespace host {

enum class DisplayChoice { kAuto, kWindow, kTerminal, kNone };

struct HostOptions {
  bool headless = false;  // virtual clock, no window, no audio device
  DisplayChoice display = DisplayChoice::kAuto;
  bool fullscreen = false;
  int scale = 0;              // 0: choose from the screen
  bool integerScale = false;  // every source pixel the same whole number of screen pixels
  bool noAudio = false;
  bool terminalSymbols = false;  // --terminal-quality=high: libchafa's symbol matching
  std::string frameLog;
  bool helpHint = false;      // "/?" among the switches: one line points to --help
  std::string dataDirectory;  // --data: where missing show files come from; empty: the installed data
  std::string capture;
  std::vector<std::pair<uint32_t, std::string>> snapshots;  // show ms, PNG path
  std::vector<machine::VbeModeSpec> vbeModes;               // empty: the default card
  uint16_t vbeVersion = 0x0200;
  bool vbeModesGiven = false;   // --vbe-modes seen (an empty list is a card without modes)
  uint16_t vbeMemoryUnits = 0;  // --vbe-memory: 64 KiB units; 0: the default card's
  int audioLatencyMs = 0;       // --audio-latency: what a device that reports nothing holds beyond its buffer
  bool syncScreen = false;      // --sync=screen: the status answers for when the frame reaches the screen
  Look look = Look::kSharp;     // --look
  bool lookGiven = false;
  int captureLines = 0;   // --capture-size: 720, 1080, 1440 or 2160 lines; 0: not given
  int captureScale = 0;   // --capture-scale: each mode pixel this many across; 0: not given
  int snapshotScale = 1;  // --snapshot-scale: the same
  ShowMoment start, stop;       // --start, --stop
  double holdEndSeconds = 3.0;  // --hold-end: the closing screen in the window and at a recording's end
  int stereoPercent = -1;       // --stereo: the mixer's stereo separation; -1 its own
  int interpolation = -1;       // --interpolation: 0 nearest, 1 linear, 2 spline; -1 the mixer's own
  bool flashReport = false;  // --flash-report: every picture judged for flashes, a report at the end
};

HostOptions& hostOptions();

// One row of the option table (options.cpp): the parser and --help read
// it. A new option is one row there, and a field above for what it sets.
struct HostOption {
  const char* name;   // "--scale"
  const char* value;  // its value's syntax after '=' ("N"); null: it takes none
  const char* help;   // --help's text; a line break continues it in the second column
  // Sets what the option says: -1 to go on, else an exit code (the message
  // already on standard error).
  int (*apply)(const std::string& value, HostOptions* out);
};

// The --help text.
std::string helpText();

// A whole number of at most limit, digits only (no sign, no space) in the
// base (10 or 16).
bool parseUnsigned(const std::string& text, unsigned long limit, unsigned long* out, int base = 10);
// "--vbe-modes" syntax: comma-separated NUMBER:WxHxD, NUMBER hexadecimal
// with or without 0x, e.g. "0x10E:320x200x16,0x111:640x480x16". Empty: no modes.
bool parseModeList(const std::string& text, std::vector<machine::VbeModeSpec>* out, std::string* message);
// Mode spec from "WxHxD" (D 8, 15, 16, 24 or 32; masks from the depth).
bool modeSpecFromText(uint16_t number, const std::string& text, machine::VbeModeSpec* out);

// Exit codes, one per kind of ending (--help, the README and the manual list them).
constexpr int kExitShowEnded = 0;     // the show ran to its end; also --help, --version
constexpr int kExitShowStopped = 1;   // the demo stopped: its error line on the log, or Esc
constexpr int kExitRefused = 2;       // refused before the show: a bad option or a choice that cannot work
constexpr int kExitOutputFailed = 3;  // the show ran, but a recording or snapshot could not be written

// Parses and removes the host options (all start with "--") from argv.
// Returns -1 to go on, or an exit code (0 after --help/--version, 2 after a
// bad option, its one-line message already on standard error).
int parseHostOptions(int& argc, char** argv, HostOptions* out);

}  // namespace host
