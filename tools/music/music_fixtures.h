// Small modules for tests of the sound side.
#pragma once

#include "xm_writer.h"

namespace music {

// A two-position module with a speed and a tempo change in it:
//   position 0 (pattern 0, 16 rows): speed 6 at 125 BPM, so rows 0..7 last
//     120 ms each; row 8 sets speed 3 (F03), so rows 8..15 last 60 ms each;
//   position 1 (pattern 1, 16 rows): row 0 sets 150 BPM (F96) and speed 3
//     carries on, so every row lasts 50 ms.
// A note sounds every fourth row. The song is over after 2240 ms.
// Save it with saveXm(buildTempoFixture(), path), or writeXm for the bytes.
XmModule buildTempoFixture();

constexpr int kTempoFixtureLengthMs = 2240;

// Where a row of the fixture begins, in milliseconds from the start.
constexpr int tempoFixtureRowStartMs(int position, int row) {
  if (position == 0) return row < 8 ? row * 120 : 960 + (row - 8) * 60;
  return 1440 + row * 50;
}

}  // namespace music
