// Instruments made from recordings: samples of the General MIDI sound font
// in Debian's fluid-soundfont-gm (MIT licence), trimmed, resampled to the
// synthesiser's rate and tuned like the synthesised voices.
#pragma once

#include <string>
#include <vector>

#include "xm_writer.h"

namespace music {

class SoundFont;

// The sound font the recorded voices come from: $KAVRO_SOUNDFONT, or the
// Debian package's file. Throws std::runtime_error when it cannot be read.
const SoundFont& showSoundFont();
std::string showSoundFontPath();

XmInstrument makeRecordedKick();
XmInstrument makeRecordedSnare();
XmInstrument makeRecordedClosedHat();
XmInstrument makeRecordedOpenHat();
XmInstrument makeRecordedCrash();
XmInstrument makeRecordedTom();
XmInstrument makeRecordedPad();             // a string ensemble
XmInstrument makeRecordedFlute();           // three recordings across its range
XmInstrument makeRecordedReverseCymbal();   // 1.44 s, twelve rows, swelling to its end
XmInstrument makeRecordedLastBell();        // a tubular bell that rings out in 1.2 s

// Resamples `input` (frames at `step` input frames per output frame) with a
// windowed sinc. A loop [loopStart, loopEnd) of the input is resampled as
// a circle to a whole number of output frames, returned in *outLoopStart and
// *outLoopLength, so it repeats without a seam.
std::vector<double> resample(const std::vector<double>& input, double step, size_t loopStart = 0, size_t loopEnd = 0,
                             size_t* outLoopStart = nullptr, size_t* outLoopLength = nullptr);

}  // namespace music
