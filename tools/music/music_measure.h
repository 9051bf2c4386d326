// Figures about a module as a listener meets it: a libxmp render at 44.1 kHz
// measured for loudness (EBU R128), peaks, stereo width and how the music
// ends; and the patterns read back for their effects and repeats.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace music {

constexpr int kMeasureRate = 44100;

// Interleaved stereo 16-bit frames, and where each song position begins.
struct Rendering {
  std::vector<int16_t> samples;
  std::vector<size_t> positionStart;  // frame index per position played
  size_t frames() const { return samples.size() / 2; }
};

struct RenderPlan {
  int stopPosition = -1;        // stop when this position starts (-1: play to the end)
  double secondsAfterStop = 0;  // ...and this long after it
  uint32_t soloChannels = 0;    // a mask; 0 plays every channel
};

// Empty samples when libxmp cannot load the bytes.
Rendering renderWithXmp(const std::vector<uint8_t>& module, const RenderPlan& plan = {});

struct SoundFigures {
  double integratedLufs = -HUGE_VAL;
  double truePeakDb = -HUGE_VAL;
  double samplePeakDb = -HUGE_VAL;
  double correlation = 0;  // of left and right over the whole render
  std::vector<double> positionLufs;
  double seconds = 0;
  double lastAudibleSeconds = 0;     // end of the last 10 ms window above -60 dBFS
  double finalWindowDb = -HUGE_VAL;  // RMS of the last 50 ms
  double finalStep = 0;              // the largest sample in the last frame: what a stop jumps from (0..1)
  // The longest run of 10 ms windows below -60 dBFS between the first
  // sound and the last, and where it starts.
  double longestSilenceSeconds = 0;
  double longestSilenceAt = 0;
};

SoundFigures measureSound(const Rendering& rendering);

// Integrated loudness of frames [first, end).
double loudnessOf(const Rendering& rendering, size_t first, size_t end);

// What the patterns hold, read from the XM bytes themselves.
struct NoteEvent {
  int row, instrument, note;
  bool operator<(const NoteEvent& other) const;
  bool operator==(const NoteEvent& other) const = default;
};

struct PatternScan {
  std::map<std::string, int> effects;                 // effect kind -> uses, effect and volume column
  std::vector<std::vector<NoteEvent>> positionNotes;  // per song position, sorted
  // Drum bars (16 rows of the first `drumChannels` channels) and how many differ.
  int drumBars = 0, distinctDrumBars = 0;
  std::map<int, int> kickVelocities;       // velocity -> hits, on channel 0
  int leadNotes = 0, leadNotesOnBeat = 0;  // on `leadChannel`: notes, and those on a beat
  // The rhythm each lead bar starts with: the note onsets of its first
  // half bar ("x..x..x." is the 3+3+2 figure), counted over the bars that
  // have a note there.
  std::map<std::string, int> leadBarFigures;
};

// The most common figure of leadBarFigures over several scans, and its count.
std::pair<std::string, int> commonestLeadFigure(const std::vector<const PatternScan*>& scans);

// How much louder the music is just after `frame` than just before it:
// RMS of the 120 ms after against the 120 ms before, in dB.
double accentDb(const Rendering& rendering, size_t frame);

// The spectrum of a steady, looped voice: levels of harmonics 2..6 against
// the fundamental (dB), and the share of energy that lies between the
// harmonics (breath and noise), measured over `frames` of `wave` whose
// fundamental is `hz` at `rate`.
struct VoiceSpectrum {
  double harmonicDb[7] = {};  // [k] for k = 1..6; [1] is 0
  double noiseShare = 0;
};
VoiceSpectrum voiceSpectrum(const std::vector<double>& wave, double rate, double hz);

// The first sample of instrument `number` (1-based) read from XM bytes, as
// -1..1, with the rate at which a C-4 plays it; empty when there is none.
struct StoredSample {
  std::vector<double> wave;
  double rateAtC4 = 0;
  size_t loopStart = 0, loopLength = 0;
};
StoredSample readInstrumentSample(const std::vector<uint8_t>& module, int number);

PatternScan scanPatterns(const std::vector<uint8_t>& module, int drumChannels = 3, int leadChannel = 7);

// The share (0..1) of `notes`' events found again in `other` (as a multiset).
double sharedShare(const std::vector<NoteEvent>& notes, const std::vector<NoteEvent>& other);

// "-14.2", or "-inf" for silence.
std::string dbText(double db);

}  // namespace music
