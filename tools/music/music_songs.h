// The show's two modules.
#pragma once

#include <vector>

#include "xm_writer.h"

namespace music {

// Instrument numbers as the patterns name them (1-based).
enum InstrumentNumber : uint8_t {
  kKick = 1,
  kSnare,
  kClosedHat,
  kOpenHat,
  kCrash,
  kTom,
  kBass,
  kPad,
  kLead,
  kFlute,
  kChip,
  kRiser,
  kDownSweep,
  kBell,
  kReverseCymbal,
  kLastBell,
};

// Channels, the same in both modules.
enum ChannelNumber : int {
  kChKick = 0,
  kChSnare,
  kChHat,
  kChBass,
  kChPad1,
  kChPad2,
  kChPad3,
  kChLead,
  kChEcho,
  kChArp,
  kChFx,
  kChPerc,
  kChCounter,  // a second melody: the flute above the climax
  kChShaker,   // a second hat on the other side
  kChannelCount,
};

// Every instrument, in the order of InstrumentNumber.
std::vector<XmInstrument> makeInstruments();

// Section one: six positions in A minor. 0 and 1 a slow opening (the
// caption), 2 and 3 the theme with the full beat (the title), 4 a
// breakdown that fades out, 5 a quiet tail.
XmModule composePartOne();

// Sections two and three: fifteen positions. 0 a rising sweep into the
// beat, 1..3 the groove and the theme, 4 the water's breakdown, 5 a fade
// that turns towards D minor, 6..9 the tunnel, 10 and 11 the flute,
// 12 and 13 the climax, 14 the closing chord.
XmModule composePartTwo();

}  // namespace music
