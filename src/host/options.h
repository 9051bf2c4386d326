// The host options (all start with "--"), taken out of the argument list
// before the demo sees its own switches. Filled by start.cpp (and the
// browser's host); read by every part of the host.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
};

HostOptions& hostOptions();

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
