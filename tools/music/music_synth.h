// The synthesiser behind the show's instruments. Every voice is computed
// from formulas and a fixed-seed noise source, so the samples are the same
// on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "xm_writer.h"

namespace music {

// Samples are computed at 8363 x 4 Hz: with relative note 24 a C-4 plays a
// drum at exactly the rate it was made at.
constexpr double kSynthRate = 33452.0;

// Cell notes (1-based as they are stored): noteNumber(0, 4) is C-4.
constexpr uint8_t noteNumber(int semitone, int octave) { return static_cast<uint8_t>(octave * 12 + semitone + 1); }
constexpr uint8_t kDrumNote = noteNumber(0, 4);

// A small generator of our own so noise never depends on the library.
class NoiseSource {
 public:
  explicit NoiseSource(uint32_t seed) : state_(seed ? seed : 1) {}
  double next() {  // -1..1
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// Chamberlin state-variable filter; cutoff may change every frame.
struct Svf {
  double low = 0, band = 0;
  double damping = 1.0;  // 2 = no resonance, smaller rings more
  double lowpass(double input, double cutoffHz) {
    step(input, cutoffHz);
    return low;
  }
  double highpass(double input, double cutoffHz) {
    const double high = step(input, cutoffHz);
    return high;
  }
  double bandpass(double input, double cutoffHz) {
    step(input, cutoffHz);
    return band;
  }
  double step(double input, double cutoffHz) {
    const double f = 2 * std::sin(3.14159265358979 * std::min(cutoffHz, kSynthRate / 6) / kSynthRate);
    low += f * band;
    const double high = input - low - damping * band;
    band += f * high;
    return high;
  }
};

// The synthesised voices (the drums, the pad and the flute are recorded ones:
// music_recorded.h). Each comes with its envelope, vibrato and tuning set, ready to
// go into a module; `name` is what a tracker shows for it.
XmInstrument makeBass();
XmInstrument makeLead();
XmInstrument makeChip();
XmInstrument makeRiser();      // 3.8 s of noise and tone rising to a peak
XmInstrument makeDownSweep();  // a falling whoosh, 2 s
XmInstrument makeBell();

// A sample of `wave` that plays at the synthesiser's rate when baseNote
// (0-based, C-4 = 48) is played, scaled to `peak` of full scale.
XmSample sampleFrom(const std::string& name, const std::vector<double>& wave, int baseNote, double peak = 0.9);
XmInstrument instrumentFrom(const std::string& name, XmSample sample);
XmEnvelope envelope(std::vector<XmEnvelopePoint> points, int sustainPoint = -1);

// Scales to 16 bits with the loudest point at `peak` (0..1) of full scale.
std::vector<int16_t> toPcm(const std::vector<double>& wave, double peak = 0.9);

}  // namespace music
