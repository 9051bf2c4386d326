#include "music_synth.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace music {
namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 2 * kPi;

int frames(double seconds) { return static_cast<int>(seconds * kSynthRate); }


// One sum of harmonics over `length` frames: harmonic k of a wave that
// repeats `cycles` times in the buffer, weighted by weight(k); harmonics
// above `maxHz` (at the sample's own pitch) are left out against aliasing.
template <typename Weight>
void addHarmonics(std::vector<double>& out, int cycles, double maxHz, Weight weight, double gain = 1.0) {
  const double length = static_cast<double>(out.size());
  const double fundamental = cycles * kSynthRate / length;
  for (int k = 1; k * fundamental < maxHz; ++k) {
    const double w = weight(k) * gain;
    if (w == 0) continue;
    const double step = kTwoPi * k * cycles / length;
    for (size_t i = 0; i < out.size(); ++i) out[i] += w * std::sin(step * static_cast<double>(i));
  }
}

double sawWeight(int k) { return 1.0 / k; }
double squareWeight(int k) { return k % 2 ? 1.0 / k : 0.0; }
double pulseWeight(int k) { return std::sin(kPi * k * 0.25) / k; }  // 25% pulse


void loopTail(XmSample& sample, uint32_t length) {
  sample.loop = LoopKind::kForward;
  sample.loopLength = length;
  sample.loopStart = static_cast<uint32_t>(sample.data.size()) - length;
}



constexpr int kBaseC2 = 24, kBaseC4 = 48, kBaseC5 = 60;

}  // namespace

std::vector<int16_t> toPcm(const std::vector<double>& wave, double peak) {
  double loudest = 0;
  for (double v : wave) loudest = std::max(loudest, std::fabs(v));
  const double scale = loudest > 0 ? peak * 32767.0 / loudest : 0.0;
  std::vector<int16_t> pcm(wave.size());
  for (size_t i = 0; i < wave.size(); ++i) {
    const long v = std::lround(wave[i] * scale);
    pcm[i] = static_cast<int16_t>(std::clamp(v, -32767L, 32767L));
  }
  return pcm;
}


XmInstrument makeBass() {
  // Saw and square at C-2 through a low-pass that closes after the attack;
  // the cutoff then holds still, so the last period repeats exactly.
  constexpr int kPeriod = 512;
  std::vector<double> cycle(kPeriod);
  addHarmonics(cycle, 1, 7000, sawWeight);
  addHarmonics(cycle, 1, 7000, squareWeight, 0.5);
  std::vector<double> sub(kPeriod);
  addHarmonics(sub, 1, 100, [](int k) { return k == 1 ? 1.0 : 0.0; });
  const int length = 24 * kPeriod;  // 0.37 s
  std::vector<double> wave(static_cast<size_t>(length));
  Svf filter;
  filter.damping = 0.7;
  // Settle the filter on the wave first so the attack starts clean.
  for (int i = 0; i < 4 * kPeriod; ++i) filter.lowpass(0, 300);
  for (int i = 0; i < length; ++i) {
    const double t = i / kSynthRate;
    const double cutoff = 420 + 2600 * std::exp(-std::min(t, 0.25) / 0.06);
    const double in = cycle[static_cast<size_t>(i % kPeriod)];
    wave[static_cast<size_t>(i)] = filter.lowpass(in, cutoff) + 0.8 * sub[static_cast<size_t>(i % kPeriod)];
  }
  XmSample sample = sampleFrom("bass", wave, kBaseC2);
  loopTail(sample, kPeriod);
  XmInstrument instrument = instrumentFrom("bass", sample);
  instrument.volumeEnvelope = envelope({{0, 64}, {6, 50}, {30, 34}, {34, 0}}, 2);
  instrument.fadeout = 2000;
  return instrument;
}

XmInstrument makeLead() {
  // Pulse and saw, two voices a few cents apart.
  constexpr int kCycles = 128;  // of the C-5 period of 64 frames
  std::vector<double> wave(static_cast<size_t>(kCycles * 64));
  addHarmonics(wave, kCycles, 9000, pulseWeight);
  addHarmonics(wave, kCycles + 1, 9000, sawWeight, 0.7);
  // Softly saturated: fuller for the same peak, so it carries over the mix.
  double loudest = 0;
  for (double v : wave) loudest = std::max(loudest, std::fabs(v));
  for (double& v : wave) v = std::tanh(2.2 * v / loudest);
  XmSample sample = sampleFrom("lead", wave, kBaseC5);
  sample.loop = LoopKind::kForward;
  sample.loopLength = static_cast<uint32_t>(sample.data.size());
  XmInstrument instrument = instrumentFrom("lead", sample);
  instrument.volumeEnvelope = envelope({{0, 0}, {1, 64}, {10, 44}, {60, 36}}, 3);
  instrument.fadeout = 900;
  instrument.vibratoType = 0;
  instrument.vibratoSweep = 24;
  instrument.vibratoDepth = 6;
  instrument.vibratoRate = 12;
  return instrument;
}

XmInstrument makeChip() {
  std::vector<double> wave(64);  // one period of C-5
  addHarmonics(wave, 1, 12000, squareWeight);
  XmSample sample = sampleFrom("chip", wave, kBaseC5);
  sample.loop = LoopKind::kForward;
  sample.loopLength = 64;
  XmInstrument instrument = instrumentFrom("chip", sample);
  instrument.volumeEnvelope = envelope({{0, 64}, {8, 40}, {24, 30}}, 2);
  instrument.fadeout = 1500;
  return instrument;
}

XmInstrument makeBell() {
  // Two-operator FM with a quick decay: a glassy pluck for arpeggios.
  std::vector<double> wave(frames(0.9));
  const double hz = kSynthRate / 64;  // C-5, as a 64-frame period plays it
  for (size_t i = 0; i < wave.size(); ++i) {
    const double t = static_cast<double>(i) / kSynthRate;
    const double index = 2.2 * std::exp(-t / 0.12);
    wave[i] = std::sin(kTwoPi * hz * t + index * std::sin(kTwoPi * hz * 3.5 * t)) * std::exp(-t / 0.28) *
              std::min(1.0, t / 0.002);
  }
  for (int i = 0; i < frames(0.02); ++i) wave[wave.size() - 1 - i] *= i / static_cast<double>(frames(0.02));
  return instrumentFrom("bell", sampleFrom("bell", wave, kBaseC5));
}

XmInstrument makeRiser() {
  NoiseSource noise(0x415E);
  const double seconds = 3.84;
  std::vector<double> wave(frames(seconds));
  Svf band;
  band.damping = 0.35;
  double phase = 0;
  for (size_t i = 0; i < wave.size(); ++i) {
    const double t = static_cast<double>(i) / kSynthRate;
    const double x = t / seconds;  // 0..1
    const double centre = 250 * std::pow(40.0, x);
    phase += kTwoPi * (110 * std::pow(8.0, x)) / kSynthRate;
    const double v = band.bandpass(noise.next(), centre) + 0.25 * std::sin(phase) + 0.1 * std::sin(phase * 1.5);
    const double level = x * x * (x < 0.97 ? 1.0 : (1.0 - x) / 0.03);
    wave[i] = v * level;
  }
  return instrumentFrom("riser", sampleFrom("riser", wave, kBaseC4));
}

XmInstrument makeDownSweep() {
  NoiseSource noise(0xD0E5);
  const double seconds = 2.0;
  std::vector<double> wave(frames(seconds));
  Svf band;
  band.damping = 0.4;
  for (size_t i = 0; i < wave.size(); ++i) {
    const double t = static_cast<double>(i) / kSynthRate;
    const double x = t / seconds;
    const double centre = 7000 * std::pow(1.0 / 40, x);
    wave[i] = band.bandpass(noise.next(), centre) * std::min(1.0, t / 0.05) * (1 - x) * (1 - x);
  }
  return instrumentFrom("down sweep", sampleFrom("down sweep", wave, kBaseC4));
}

XmSample sampleFrom(const std::string& name, const std::vector<double>& wave, int baseNote, double peak) {
  XmSample sample;
  sample.name = name;
  sample.data = toPcm(wave, peak);
  // baseNote (0-based, C-4 = 48) plays the data at kSynthRate.
  sample.relativeNote = static_cast<int8_t>(72 - baseNote);
  return sample;
}

XmInstrument instrumentFrom(const std::string& name, XmSample sample) {
  XmInstrument instrument;
  instrument.name = name;
  instrument.samples.push_back(std::move(sample));
  return instrument;
}

XmEnvelope envelope(std::vector<XmEnvelopePoint> points, int sustainPoint) {
  XmEnvelope result;
  result.points = std::move(points);
  if (sustainPoint >= 0) {
    result.sustain = true;
    result.sustainPoint = static_cast<uint8_t>(sustainPoint);
  }
  return result;
}

}  // namespace music
