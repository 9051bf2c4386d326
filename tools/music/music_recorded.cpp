#include "music_recorded.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "music_synth.h"
#include "sf2_reader.h"

namespace music {
namespace {

constexpr double kPi = 3.14159265358979;
constexpr int kDrumBank = 128, kStandardKit = 0;
constexpr int kStringsPreset = 48, kFlutePreset = 73, kReverseCymbalPreset = 119, kTubularBellsPreset = 14;

int frames(double seconds) { return static_cast<int>(seconds * kSynthRate); }

SoundFontSample recording(int bank, int preset, int key) {
  SoundFontSample sample;
  std::string why;
  if (!showSoundFont().sampleFor(bank, preset, key, &sample, &why))
    throw std::runtime_error(showSoundFontPath() + ": " + why);
  return sample;
}

// The recording as it sounds for the key it was asked for, at the
// synthesiser's rate, cut to `seconds` (0: whole) with a half-cosine fade
// of `fadeSeconds` at its end.
std::vector<double> resampled(const SoundFontSample& s, double seconds, double fadeSeconds, size_t* loopStart = nullptr,
                              size_t* loopLength = nullptr) {
  std::vector<double> input(s.data.size());
  for (size_t i = 0; i < input.size(); ++i) input[i] = s.data[i] / 32768.0;
  const double step = s.rate * std::pow(2.0, s.semitonesForKey / 12) / kSynthRate;
  std::vector<double> wave = resample(input, step, s.looped ? s.loopStart : 0, s.looped ? s.loopEnd : 0, loopStart,
                                      loopLength);
  if (seconds > 0 && wave.size() > static_cast<size_t>(frames(seconds))) wave.resize(static_cast<size_t>(frames(seconds)));
  const int n = std::min(frames(fadeSeconds), static_cast<int>(wave.size()));
  for (int i = 0; i < n; ++i) wave[wave.size() - 1 - static_cast<size_t>(i)] *= 0.5 - 0.5 * std::cos(kPi * i / n);
  return wave;
}


constexpr int kDrumBase = 48;  // the kit is played on C-4

XmInstrument drum(const std::string& name, int key, double seconds, double fade, uint8_t panning) {
  XmInstrument instrument =
      instrumentFrom(name, sampleFrom(name, resampled(recording(kDrumBank, kStandardKit, key), seconds, fade), kDrumBase));
  instrument.samples[0].panning = panning;
  return instrument;
}

// A recording whose own loop holds its sustain, as `key` plays it.
XmInstrument loopedRecording(const std::string& name, int preset, int key) {
  size_t loopStart = 0, loopLength = 0;
  const std::vector<double> wave = resampled(recording(0, preset, key), 0, 0, &loopStart, &loopLength);
  XmSample sample = sampleFrom(name, wave, key - 12);
  if (loopLength > 0) {
    sample.loop = LoopKind::kForward;
    sample.loopStart = static_cast<uint32_t>(loopStart);
    sample.loopLength = static_cast<uint32_t>(loopLength);
  }
  return instrumentFrom(name, std::move(sample));
}


}  // namespace

std::string showSoundFontPath() {
  const char* path = std::getenv("KAVRO_SOUNDFONT");
  return path && *path ? path : kDefaultSoundFont;
}

const SoundFont& showSoundFont() {
  static std::unique_ptr<SoundFont> font;
  if (!font) {
    auto loaded = std::make_unique<SoundFont>();
    std::string why;
    if (!loaded->load(showSoundFontPath(), &why)) throw std::runtime_error(why);
    font = std::move(loaded);
  }
  return *font;
}

std::vector<double> resample(const std::vector<double>& input, double step, size_t loopStart, size_t loopEnd,
                             size_t* outLoopStart, size_t* outLoopLength) {
  const bool looped = loopEnd > loopStart && loopEnd <= input.size();
  const double inputLoop = looped ? static_cast<double>(loopEnd - loopStart) : 0;
  const size_t headFrames = looped ? static_cast<size_t>(std::lround(loopStart / step))
                                   : static_cast<size_t>(static_cast<double>(input.size()) / step);
  const size_t loopFrames = looped ? static_cast<size_t>(std::max(1L, std::lround(inputLoop / step))) : 0;
  if (outLoopStart) *outLoopStart = looped ? headFrames : 0;
  if (outLoopLength) *outLoopLength = loopFrames;
  // Low-pass below the lower of the two rates' halves, a Blackman window
  // over 24 input frames either side.
  const double cutoff = 0.47 * std::min(1.0, 1.0 / step);
  constexpr int kHalfWidth = 24;
  auto at = [&](long k) {
    if (k < 0) return 0.0;
    if (looped && k >= static_cast<long>(loopEnd))
      k = static_cast<long>(loopStart) + (k - static_cast<long>(loopStart)) % static_cast<long>(loopEnd - loopStart);
    return k < static_cast<long>(input.size()) ? input[static_cast<size_t>(k)] : 0.0;
  };
  std::vector<double> out(headFrames + loopFrames);
  for (size_t n = 0; n < out.size(); ++n) {
    const double x = n < headFrames || !looped
                         ? static_cast<double>(n) * step
                         : static_cast<double>(loopStart) + static_cast<double>(n - headFrames) * inputLoop / loopFrames;
    const long centre = static_cast<long>(std::floor(x));
    double sum = 0;
    for (long k = centre - kHalfWidth + 1; k <= centre + kHalfWidth; ++k) {
      const double d = x - static_cast<double>(k);
      const double u = d / kHalfWidth;
      if (std::fabs(u) >= 1) continue;
      const double window = 0.42 + 0.5 * std::cos(kPi * u) + 0.08 * std::cos(2 * kPi * u);
      const double arg = 2 * cutoff * d;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
      sum += at(k) * 2 * cutoff * sinc * window;
    }
    out[n] = sum;
  }
  return out;
}

XmInstrument makeRecordedKick() { return drum("kick", 36, 0.3, 0.03, 128); }
XmInstrument makeRecordedSnare() { return drum("snare", 38, 0.45, 0.12, 128); }
XmInstrument makeRecordedClosedHat() { return drum("closed hat", 42, 0.16, 0.06, 160); }
XmInstrument makeRecordedOpenHat() { return drum("open hat", 46, 0.6, 0.3, 150); }
XmInstrument makeRecordedCrash() { return drum("crash", 49, 2.2, 1.2, 100); }
XmInstrument makeRecordedTom() { return drum("tom", 47, 0.45, 0.15, 128); }

XmInstrument makeRecordedFlute() {
  // Two recordings, each kept to its own stretch of the range, so no note
  // is played far from where it was recorded. A gentle drive brings out the
  // upper harmonics a small speaker loses, and a breath of our own is laid
  // over the tone: band-passed noise that follows its level, made as a
  // circle over the loop so the loop stays seamless.
  const struct {
    int key;          // MIDI key asked of the font, its root
    int firstModule;  // first module note (0-based) the sample plays
    uint32_t seed;
  } parts[] = {{74, 0, 0xB4EA7u}, {90, 70, 0xB4EA8u}};
  XmInstrument instrument;
  instrument.name = "flute";
  for (size_t i = 0; i < 2; ++i) {
    size_t loopStart = 0, loopLength = 0;
    std::vector<double> wave = resampled(recording(0, kFlutePreset, parts[i].key), 0, 0, &loopStart, &loopLength);
    double peak = 0;
    for (double v : wave) peak = std::max(peak, std::fabs(v));
    constexpr double kDrive = 2.5;
    for (double& v : wave) v = std::tanh(kDrive * v / peak) / std::tanh(kDrive);
    // The tone's level: a 10 ms moving RMS, taken round the loop inside it.
    const size_t span = static_cast<size_t>(frames(0.01));
    std::vector<double> level(wave.size());
    for (size_t n = 0; n < wave.size(); ++n) {
      double sum = 0;
      for (size_t k = 0; k < span; ++k) {
        size_t j = n + k;
        if (j >= wave.size()) j = loopStart + (j - loopStart) % loopLength;
        sum += wave[j] * wave[j];
      }
      level[n] = std::sqrt(sum / static_cast<double>(span));
    }
    NoiseSource noise(parts[i].seed);
    Svf band;
    std::vector<double> breath(wave.size());
    for (size_t n = 0; n < loopStart; ++n) breath[n] = band.bandpass(noise.next(), 2400);
    for (int pass = 0; pass < 2; ++pass)  // twice round the loop, so the filter has no seam
      for (size_t n = loopStart; n < wave.size(); ++n) breath[n] = band.bandpass(noise.next(), 2400);
    for (size_t n = 0; n < wave.size(); ++n) wave[n] += 0.35 * level[n] * breath[n];
    // The chiff of the lips on the edge: a bright burst as the note starts.
    NoiseSource chiffNoise(parts[i].seed ^ 0xC41FFu);
    Svf chiffBand;
    chiffBand.damping = 0.5;
    double loop = 0;
    for (size_t n = loopStart; n < wave.size(); ++n) loop = std::max(loop, std::fabs(wave[n]));
    for (size_t n = 0; n < static_cast<size_t>(frames(0.12)) && n < loopStart; ++n) {
      const double t = static_cast<double>(n) / kSynthRate;
      wave[n] += 0.45 * loop * chiffBand.bandpass(chiffNoise.next(), 3200) * std::exp(-t / 0.03) * std::min(1.0, t / 0.002);
    }
    XmSample sample = sampleFrom("flute", wave, parts[i].key - 12);
    sample.loop = LoopKind::kForward;
    sample.loopStart = static_cast<uint32_t>(loopStart);
    sample.loopLength = static_cast<uint32_t>(loopLength);
    instrument.samples.push_back(std::move(sample));
    for (int note = parts[i].firstModule; note < 96; ++note)
      instrument.noteMap[static_cast<size_t>(note)] = static_cast<uint8_t>(i);
  }
  instrument.volumeEnvelope = envelope({{0, 64}, {30, 58}}, 1);
  instrument.fadeout = 900;
  // The player's own vibrato is in the recording; a little more once held.
  instrument.vibratoType = 0;
  instrument.vibratoSweep = 64;
  instrument.vibratoDepth = 2;
  instrument.vibratoRate = 9;
  return instrument;
}

XmInstrument makeRecordedPad() {
  // A string ensemble, recorded on C#4 (MIDI 61), the middle of the pad's
  // voices; its own loop holds the sustain.
  XmInstrument instrument = loopedRecording("pad", kStringsPreset, 61);
  instrument.volumeEnvelope = envelope({{0, 0}, {8, 64}, {60, 56}}, 2);
  instrument.fadeout = 600;
  return instrument;
}

XmInstrument makeRecordedReverseCymbal() {
  // The recording's last 1.44 s, played at its own rate: it swells for
  // exactly twelve rows and stops at its loudest, where the hit comes.
  SoundFontSample s = recording(0, kReverseCymbalPreset, 60);
  s.semitonesForKey = 0;
  std::vector<double> wave = resampled(s, 0, 0.004);
  const size_t keep = static_cast<size_t>(frames(1.44));
  if (wave.size() > keep) wave.erase(wave.begin(), wave.end() - static_cast<long>(keep));
  XmInstrument instrument;
  instrument.name = "reverse cymbal";
  instrument.samples.push_back(sampleFrom("reverse cymbal", wave, kDrumBase));
  instrument.samples[0].panning = 144;
  return instrument;
}

XmInstrument makeRecordedLastBell() {
  // A tubular bell on D (MIDI 86), its tail held by the recording's loop and
  // brought to nothing by the envelope 1.2 s after the strike.
  XmInstrument instrument = loopedRecording("last bell", kTubularBellsPreset, 86);
  instrument.volumeEnvelope = envelope({{0, 64}, {14, 50}, {30, 32}, {44, 18}, {54, 8}, {60, 0}});
  return instrument;
}

}  // namespace music
