/*
 * Fills in one looped instrument and two patterns in memory, then places the speed and tempo cells
 * in the patterns already stored in the module.
 */
#include "music_fixtures.h"

#include <cmath>

namespace music {

XmModule buildTempoFixture() {
  XmModule module;
  module.name = "tempo fixture";
  module.channels = 2;
  module.defaultSpeed = 6;
  module.defaultBpm = 125;
  module.orders = {0, 1};

  XmSample tone;
  tone.name = "tone";
  // 64 frames of a soft triangle, looped: a steady tone.
  for (int i = 0; i < 64; ++i) {
    // Phase climbs 0 to 32 and falls back to 1, so samples swing between -9600 and 9600 and the
    // loop joins without a jump.
    const int phase = i < 32 ? i : 64 - i;
    tone.data.push_back(static_cast<int16_t>((phase - 16) * 600));
  }
  tone.loop = LoopKind::kForward;
  tone.loopStart = 0;
  tone.loopLength = 64;
  tone.volume = 40;
  tone.relativeNote = 36;
  XmInstrument instrument;
  instrument.name = "tone";
  instrument.samples.push_back(tone);
  module.instruments.push_back(instrument);

  for (int p = 0; p < 2; ++p) {
    XmPattern pattern(16, 2);
    for (int row = 0; row < 16; row += 4) {
      XmCell& cell = pattern.at(row, 0);
      cell.note = static_cast<uint8_t>(49 + row / 4 + p * 4);
      cell.instrument = 1;
    }
    module.patterns.push_back(pattern);
  }
  // Params below 0x20 set speed, others tempo: 3 is speed, 150 (0x96) is BPM.
  module.patterns[0].at(8, 1).effect = kFxSetSpeedTempo;
  module.patterns[0].at(8, 1).param = 3;
  module.patterns[1].at(0, 1).effect = kFxSetSpeedTempo;
  module.patterns[1].at(0, 1).param = 150;
  return module;
}

}  // namespace music
