// The terminal display's parts that tests and benchmarks reach: how the
// picture is fitted to the terminal, what the terminal is taken to show,
// and a display that writes to any terminal descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/backend.h"
#include "host/options.h"

namespace host {

// The terminal display (--terminal); asked for by backends.cpp.
std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions& options, std::string* message);

// The 4:3 area in character cells, centred; column and row count from 0.
struct TerminalArea {
  int column, row, columns, rows;
  bool operator==(const TerminalArea&) const = default;
};
// cellAspect: a cell's height over its width in pixels (about 2).
TerminalArea fitTerminalArea(int screenColumns, int screenRows, double cellAspect);

struct TerminalLook {
  enum class Pixels { kSymbols, kSixels, kKitty, kIterm } pixels = Pixels::kSymbols;
  enum class Colours { kDirect, k256, k16 } colours = Colours::kDirect;
  // Symbols: libchafa's matching of finer block symbols, in place of our
  // half blocks (--terminal-quality=high).
  bool symbolMatching = false;
};
// From the environment (TERM, COLORTERM, TERM_PROGRAM, ...).
TerminalLook detectTerminalLook();

struct TerminalStats {
  uint64_t offered;  // refresh() calls while open
  uint64_t drawn;    // frames the writer took (an unchanged one writes nothing)
  uint64_t written;  // frames that went out
  uint64_t dropped;  // refreshes skipped: too soon, or the last frame still draining
  uint64_t bytes;    // bytes written, frames and the set-up around them
};

class TerminalOutput : public DisplayBackend {
 public:
  virtual TerminalStats stats() const = 0;
};

// Draws on the terminal behind fd. look: null to detect it, and then
// symbolMatching chooses libchafa's symbols; maxRate: frames per second at
// most. Null without libchafa.
std::unique_ptr<TerminalOutput> makeTerminalOutput(int fd, const TerminalLook* look, double maxRate,
                                                   std::string* message, bool symbolMatching = false);

}  // namespace host
