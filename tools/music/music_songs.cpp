#include "music_songs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "music_recorded.h"
#include "music_score.h"
#include "music_synth.h"

namespace music {
namespace {

constexpr int kBar = 16;  // rows per bar: four beats of four rows
constexpr int kHalf = 8;

uint8_t noteAt(int semitone, int octave) {
  while (semitone < 0) semitone += 12, --octave;
  while (semitone >= 12) semitone -= 12, ++octave;
  return noteNumber(semitone, octave);
}

int interval(int from, int to) { return ((to - from) % 12 + 12) % 12; }

// Half a bar of harmony: a chord, and the bass note under it when that is
// not the root (C/E, G/B).
struct Harmony {
  Chord chord;
  int bass = -1;
  int bassTone() const { return bass >= 0 ? bass : chord.root; }
};
using Progression = std::array<Harmony, 8>;  // four bars, two halves each

// Whole bars of one chord each.
Progression bars(Harmony a, Harmony b, Harmony c, Harmony d) { return {a, a, b, b, c, c, d, d}; }

// Where each channel sits, 0 left .. 255 right; multiples of 16, the steps
// of the volume column.
constexpr int kPanCentre = 128;
constexpr int kChannelPanning[kChannelCount] = {128, 128, 208, 128, 32, 128, 224, 112, 224, 48, 128, 112, 192, 48};

// The sample's own place for each instrument, in the order of
// InstrumentNumber.
constexpr int kInstrumentPanning[] = {128, 128, 208, 80, 112, 128, 128, 128, 112, 192, 48, 128, 128, 48, 144, 160};

// A deterministic spread of choices, so bars differ without a pattern one
// can hear, and the file is the same on every run.
int pick(int seed, int count) {
  uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 0x9E3779B9u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return static_cast<int>(x % static_cast<uint32_t>(count));
}

// ---- Harmony voices -------------------------------------------------------

// Three pad voices led smoothly: each chord takes the voicing, inversions
// included, that moves the voices least from the last one. A tone that is
// already sounding is held with only its level set.
class PadVoices {
 public:
  void play(Score& score, int row, const Chord& chord, int volume) {
    std::array<int, 3> tones = chord.seventh >= 0 ? std::array<int, 3>{chord.third, chord.fifth, chord.seventh}
                                                  : std::array<int, 3>{chord.root, chord.third, chord.fifth};
    std::array<int, 3> best{};
    int bestCost = 1 << 30;
    std::sort(tones.begin(), tones.end());
    do {
      std::array<int, 3> chosen{};
      int cost = 0;
      for (int v = 0; v < 3; ++v) {
        // The octave of this tone nearest the voice's last note, in F3..D5.
        int bestNote = 0, bestDistance = 1 << 30;
        for (int octave = 3; octave <= 5; ++octave) {
          const int n = octave * 12 + tones[static_cast<size_t>(v)];
          if (n < 41 || n > 62) continue;  // 0-based: F3 = 41, D5 = 62
          const int d = std::abs(n - last_[static_cast<size_t>(v)]);
          if (d < bestDistance) bestDistance = d, bestNote = n;
        }
        chosen[static_cast<size_t>(v)] = bestNote;
        cost += bestDistance;
      }
      // Voices stay in order, low to high, a little apart.
      if (chosen[0] >= chosen[1] || chosen[1] >= chosen[2]) cost += 100;
      if (cost < bestCost) bestCost = cost, best = chosen;
    } while (std::next_permutation(tones.begin(), tones.end()));
    const int channels[3] = {kChPad1, kChPad2, kChPad3};
    for (int v = 0; v < 3; ++v) {
      const uint8_t n = static_cast<uint8_t>(best[static_cast<size_t>(v)] + 1);
      if (score.lastNote(row, channels[v]) == n && !released_)
        setVelocity(score.at(row, channels[v]), volume);
      else
        score.note(row, channels[v], n, kPad, volume);
      last_[static_cast<size_t>(v)] = best[static_cast<size_t>(v)];
    }
    released_ = false;
  }
  void release(Score& score, int row) {
    for (int c : {kChPad1, kChPad2, kChPad3}) score.note(row, c, kNoteOff, 0, 0);
    released_ = true;
  }

 private:
  std::array<int, 3> last_{52, 57, 60};  // E4 A4 C5
  bool released_ = false;
};

// A volume slide on the pad channels from `row` for `rows` rows: a swell
// (positive speed) or a fade.
void padSlide(Score& score, int row, int rows, int speed, int every = 1) {
  const uint8_t param = static_cast<uint8_t>(speed > 0 ? speed << 4 : -speed);
  for (int r = row; r < row + rows; r += every)
    for (int c : {kChPad1, kChPad2, kChPad3})
      if (score.at(r, c).effect == 0) score.effect(r, c, kFxVolumeSlide, param);
}

// Bass lines, one character per row: 'R' root (or the given bass note),
// 'r' an octave up, 'f' fifth, 't' third, 'p' a passing tone a semitone
// below the next harmony's bass, 'd' the root with a dive (pitch slide
// down), 's' the root softened (started into its sustain: sample offset),
// '^' release.
void bassLine(Score& score, int row, const Progression& harmony, int bar, std::string_view style, int volume,
              const Harmony* next = nullptr) {
  for (size_t i = 0; i < style.size(); ++i) {
    const int r = row + static_cast<int>(i);
    const Harmony& h = harmony[static_cast<size_t>(bar * 2 + (i >= kHalf ? 1 : 0))];
    const Harmony& following =
        i < kHalf ? harmony[static_cast<size_t>(bar * 2 + 1)]
                  : (bar < 3 ? harmony[static_cast<size_t>(bar * 2 + 2)] : (next ? *next : harmony[0]));
    const int root = h.bassTone();
    const int v = volume - (i % 4 == 0 ? 0 : 6);
    switch (style[i]) {
      case 'R':
        score.note(r, kChBass, noteAt(root, 2), kBass, v);
        break;
      case 'r':
        score.note(r, kChBass, noteAt(root, 3), kBass, v - 4);
        break;
      case 'f':
        score.note(r, kChBass, noteAt(h.chord.root + interval(h.chord.root, h.chord.fifth), 2), kBass, v);
        break;
      case 't':
        score.note(r, kChBass, noteAt(h.chord.root + interval(h.chord.root, h.chord.third), 2), kBass, v);
        break;
      case 'p': {
        const int target = following.bassTone();
        score.note(r, kChBass, noteAt(target - 1, 2), kBass, v - 6);
        break;
      }
      case 'd':
        score.note(r, kChBass, noteAt(root, 3), kBass, v, kFxPortaDown, 0x10);
        score.effect(r + 1, kChBass, kFxPortaDown, 0x10);
        break;
      case 's':
        score.note(r, kChBass, noteAt(root, 2), kBass, v, kFxSampleOffset, 0x10);
        break;
      case '^':
        score.note(r, kChBass, kNoteOff, 0, 0);
        break;
      default:
        break;
    }
  }
}

// One bar of bell notes walking up and down the chord, every `every` rows.
void bells(Score& score, int row, const Harmony& first, const Harmony& second, int volume, int every, int seed,
           int octave = 5) {
  for (int i = 0; i < kBar / every; ++i) {
    const Chord& c = (i * every < kHalf ? first : second).chord;
    const int tones[4] = {0, interval(c.root, c.third), interval(c.root, c.fifth),
                          c.seventh >= 0 ? interval(c.root, c.seventh) : 12};
    static const int kWalks[3][8] = {{0, 1, 2, 3, 2, 1, 2, 3}, {0, 2, 1, 3, 1, 2, 0, 2}, {3, 2, 0, 1, 2, 0, 3, 1}};
    const int walk = kWalks[pick(seed, 3)][i % 8];
    const int v = i % 4 == 0 ? volume : (i % 2 ? volume * 2 / 3 : volume * 5 / 6);
    score.note(row + i * every, kChArp, noteAt(c.root + tones[walk], octave - (c.root >= 7 ? 1 : 0)), kBell, v);
  }
}

// One bar of the chip voice: the chord as a fast arpeggio, struck on the
// hits and cut short ('x' softer).
void chip(Score& score, int row, const Harmony& first, const Harmony& second, int volume, std::string_view hits) {
  for (size_t i = 0; i < hits.size(); ++i) {
    const char c = hits[i];
    if (c == '.') continue;
    const Chord& chord = (i < kHalf ? first : second).chord;
    const uint8_t param =
        static_cast<uint8_t>(interval(chord.root, chord.third) << 4 | interval(chord.root, chord.fifth));
    const int v = c == 'X' ? volume : volume * 3 / 4;
    const int r = row + static_cast<int>(i);
    score.note(r, kChArp, noteAt(chord.root, chord.root >= 7 ? 4 : 5), kChip, v, kFxArpeggio, param);
    if (r + 1 < score.rows() && !score.at(r + 1, kChArp).note) score.effect(r + 1, kChArp, kFxArpeggio, param);
  }
}

// ---- Drums ---------------------------------------------------------------

enum class Groove { kBroken, kFour, kHalfTime, kLight };
enum class Hats { kNone, kEighths, kOffbeats, kSixteenths };

struct DrumBar {
  Groove groove;
  Hats hats;
  int hatNote;  // tuning of the closed hat: sections sound apart
  int level;    // 0..64 for the loudest hit
  bool snare = true;
  bool openHats = false;
};

void kickHit(Score& score, int row, int volume) { score.note(row, kChKick, kDrumNote, kKick, volume); }

void drumBar(Score& score, int row, const DrumBar& d, int seed) {
  static const char* kKicks[4][4] = {{"X.....X...X.....", "X.....X...X..x..", "X.....X.X.......", "X..x..X...X...x."},
                                     {"X...X...X...X...", "X...X...X...X.x.", "X...X...X..xX...", "X...X...X...X..."},
                                     {"X.......X.......", "X......x..X.....", "X.......X.....x.", "X.........X....."},
                                     {"X.......X.x.....", "X.........X.....", "X.......X.......", "X..x......X....."}};
  static const char* kSnares[4][4] = {{"....X..g....X...", "....X.......X..g", ".g..X....g..X...", "....X..g..g.X..."},
                                      {"....X.......X...", "....X..g....X...", "....X.......X.g.", ".g..X.......X..g"},
                                      {"........X.......", "........X.....g.", "...g....X.......", "........X...g..."},
                                      {"....x.......x...", "....x.......x..g", "....x...g...x...", "....x.......x..."}};
  const int groove = static_cast<int>(d.groove);
  const int variant = pick(seed, 4);
  const char* kick = kKicks[groove][variant];
  for (int i = 0; i < kBar; ++i) {
    if (kick[i] == 'X') kickHit(score, row + i, i == 0 ? d.level : d.level - 4 - (i % 8 ? 2 : 0));
    if (kick[i] == 'x') kickHit(score, row + i, d.level - 16);
  }
  if (d.snare) {
    const char* snare = kSnares[groove][pick(seed + 7, 4)];
    for (int i = 0; i < kBar; ++i) {
      const int r = row + i;
      if (snare[i] == 'X') score.note(r, kChSnare, kDrumNote, kSnare, i == 12 ? d.level : d.level - 4);
      if (snare[i] == 'x') score.note(r, kChSnare, kDrumNote, kSnare, d.level * 3 / 4);
      // Ghost notes: quiet, and a tick or two late, which swings them.
      if (snare[i] == 'g')
        score.note(r, kChSnare, kDrumNote, kSnare, 12 + pick(seed + i, 8), kFxExtended,
                   static_cast<uint8_t>(kExNoteDelay | (1 + pick(seed * 3 + i, 2))));
    }
  }
  const uint8_t hat = static_cast<uint8_t>(d.hatNote);
  const int accent = pick(seed + 11, 3);  // which beat of the bar the hats lean on
  for (int i = 0; i < kBar; ++i) {
    const int r = row + i;
    bool hit = false;
    int v = 0;
    switch (d.hats) {
      case Hats::kNone:
        break;
      case Hats::kEighths:
        hit = i % 2 == 0, v = i % 4 == 0 ? 34 : 24;
        break;
      case Hats::kOffbeats:
        hit = i % 4 == 2, v = 34;
        break;
      case Hats::kSixteenths:
        hit = true, v = i % 4 == 0 ? 32 : i % 2 == 0 ? 26 : 16;
        break;
    }
    if (!hit) continue;
    if (i / 4 == accent + 1) v += 6;
    v = v * d.level / 64;
    score.note(r, kChHat, hat, kClosedHat, v);
    // A second, quieter hat on the other side, a tick behind: width.
    if (d.hats == Hats::kSixteenths && i % 2 == 1)
      score.note(r, kChShaker, static_cast<uint8_t>(hat + 2), kClosedHat, v * 2 / 3);
  }
  if (d.openHats) {
    const int at = pick(seed + 5, 2) ? 14 : 6;
    score.note(row + at, kChPerc, kDrumNote, kOpenHat, d.level * 5 / 8);
    if (pick(seed + 9, 2)) score.note(row + (at + 4) % kBar, kChPerc, kDrumNote, kOpenHat, d.level / 2);
  }
}

void crash(Score& score, int row, int volume) { score.note(row, kChPerc, kDrumNote, kCrash, volume); }

// A roll that grows louder and faster: snare retriggers, two hits a row,
// then three.
void snareRoll(Score& score, int row, int rows, int fromVolume, int toVolume) {
  for (int i = 0; i < rows; ++i) {
    const int v = fromVolume + (toVolume - fromVolume) * i / std::max(1, rows - 1);
    const uint8_t speed = i < rows / 2 ? 3 : 2;
    score.note(row + i, kChSnare, kDrumNote, kSnare, v, kFxExtended, static_cast<uint8_t>(kExRetrigger | speed));
  }
}

// Toms falling from high to low over half a bar, travelling from left to
// right.
void tomFill(Score& score, int row, int volume, int seed) {
  static const char* kShapes[2] = {"HHMMLLFF", "H.HMM.LF"};
  const char* shape = kShapes[pick(seed, 2)];
  for (int i = 0; i < 8; ++i) {
    const char c = shape[i];
    if (c == '.') continue;
    const uint8_t n = c == 'H'   ? noteNumber(7, 4)
                      : c == 'M' ? noteNumber(2, 4)
                      : c == 'L' ? noteNumber(9, 3)
                                 : noteNumber(4, 3);
    score.notePanned(row + i, kChPerc, n, kTom, i % 2 ? volume * 3 / 4 : volume, 48 + i * 24);
  }
}

// A riser that takes `bars` bars (one or two): a one-bar riser starts
// halfway into the sample.
void riser(Score& score, int row, int bars, int volume) {
  if (bars >= 2)
    score.note(row, kChFx, kDrumNote, kRiser, volume);
  else
    score.note(row, kChFx, kDrumNote, kRiser, volume, kFxSampleOffset, 0xF9);
}

void setPanning(Score& score) {
  for (int c = 0; c < kChannelCount; ++c) score.setChannelPanning(c, kChannelPanning[c]);
  score.setInstrumentPanning(std::vector<int>(std::begin(kInstrumentPanning), std::end(kInstrumentPanning)));
}

// The lead's echo: three rows late, quieter, on the other side.
void echoLead(Score& score, int firstRow, int endRow, double gain = 0.42) {
  score.echo(kChLead, kChEcho, 3, gain, firstRow, endRow);
}

// ---- The songs' shared themes --------------------------------------------

// The hook: a 3+3+2 figure climbing to the fifth, in A minor, four bars of
// sixteenths; its answer runs higher.
const char* const kHook[4] = {"A4 - - E5 - - D5 - E5 - - - C5 - D5 -", "E5 - - G5 - - A5~ - - - - - G5 - E5 -",
                              "D5 - - E5 - - C5 - - - B4 - C5 - D5/ -", "A4 - - B4 - - C5 - B4~ - - - G#4 - - -"};
// The answer keeps the hook's notes but not its figure: it runs in twos
// and starts off the beat.
const char* const kAnswer[4] = {"C6 - A5 - C6 - D6 - - - C6 - A5 - G5 -", "- - B5 - G5 - - D6 - - B5 - C6 - D6 -",
                                "E6~ - - - D6 - B5 - C6 - - A5 - - E5 -", "F5 - A5 - - C6 - - B5~ - - - G#5 - - -"};

}  // namespace

std::vector<XmInstrument> makeInstruments() {
  std::vector<XmInstrument> list = {makeRecordedKick(),    makeRecordedSnare(), makeRecordedClosedHat(),
                                    makeRecordedOpenHat(), makeRecordedCrash(), makeRecordedTom(),
                                    makeBass(),            makeRecordedPad(),           makeLead(),
                                    makeRecordedFlute(),   makeChip(),          makeRiser(),
                                    makeDownSweep(),       makeBell(),          makeRecordedReverseCymbal(),
                                    makeRecordedLastBell()};
  // The balance of the mix, in dB, put into the sample data itself: every
  // note sets its own volume. Only cuts: the loudest voice keeps its
  // full-scale sample.
  const double levelsDb[] = {
      +3,    // kick
      +2.5,  // snare
      +2,    // closed hat
      +1.5,  // open hat
      +0.5,  // crash
      +2,    // tom
      +2.5,  // bass
      -1.5,  // pad
      +3,    // lead
      -1,    // flute
      -2.5,  // chip
      0,     // riser
      +2,    // down sweep
      -0.5,  // bell
      -1,    // reverse cymbal
      -2,    // last bell
  };

  double loudest = -100;
  for (double db : levelsDb) loudest = std::max(loudest, db);
  for (size_t i = 0; i < list.size(); ++i) {
    const double scale = std::pow(10.0, (levelsDb[i] - loudest) / 20);
    for (XmSample& sample : list[i].samples)
      for (int16_t& value : sample.data) value = static_cast<int16_t>(std::lround(value * scale));
    for (XmSample& sample : list[i].samples) sample.panning = static_cast<uint8_t>(kInstrumentPanning[i]);
  }
  return list;
}

XmModule composePartOne() {
  Score score(kChannelCount, 6);
  setPanning(score);
  PadVoices pads;
  auto bar = [](int position, int b) { return Score::rowOf(position, b * kBar); };
  const int hat = noteNumber(0, 4);

  // 0: the pad swells in out of silence; the bells hint at the hook.
  pads.play(score, bar(0, 0), kAmAdd9, 8);
  padSlide(score, bar(0, 0) + 1, 30, 1, 4);
  pads.play(score, bar(0, 2), kFmaj7, 44);
  score.note(bar(0, 0), kChBass, noteAt(9, 2), kBass, 30, kFxSampleOffset, 0x10);
  score.note(bar(0, 2), kChBass, noteAt(5, 2), kBass, 36, kFxSampleOffset, 0x10);
  score.melody(bar(0, 0), kChArp, kBell, "A4 - - - - - E5 - - - - - D5 - - - E5 - - - - - - - C5 - - - D5 - - -", 1,
               30);
  score.melody(bar(0, 2), kChArp, kBell, "E5 - - - - - G5 - - - - - A5 - - - - - - - G5 - - - E5 - - - - - - -", 1, 36);
  score.fade(bar(0, 0), bar(0, 4), 0.6, 1.0, {kChArp});

  // 1: hats and bass come in, the bells play the hook at tempo; a riser
  // and a roll announce the title.
  const Progression caption{{{kAm}, {kAm}, {kFmaj7}, {kFmaj7}, {kC, 4}, {kC, 4}, {kGsus4}, {kG}}};
  for (int b = 0; b < 4; ++b) {
    pads.play(score, bar(1, b), caption[static_cast<size_t>(b * 2)].chord, 50);
    if (b == 3) pads.play(score, bar(1, b) + kHalf, kG, 50);
    score.melody(bar(1, b), kChArp, kBell, kHook[b], 1, 40);
    drumBar(score, bar(1, b), {Groove::kLight, Hats::kEighths, hat, 52, false}, 100 + b);
  }
  for (int r = bar(1, 0); r < bar(1, 4); ++r) score.at(r, kChKick) = {};
  bassLine(score, bar(1, 1), caption, 1, "s.......R.....p.", 50);
  bassLine(score, bar(1, 2), caption, 2, "R.....R...R...R.", 52);
  bassLine(score, bar(1, 3), caption, 3, "R.....R...R...d.", 54);
  // The riser runs on over the first bar of the title and lands where the
  // logo appears (row 11), with the crash.
  riser(score, bar(1, 2) + 11, 2, 46);
  snareRoll(score, bar(1, 3) + 4, 12, 14, 58);

  // 2: the title: the broken beat, chip and the hook on the lead; the crash
  // comes with the logo.
  const Progression title{{{kAm}, {kAm}, {kFmaj7}, {kFmaj7}, {kC}, {kG, 11}, {kDm7}, {kEsus4}}};
  constexpr int kLogoRow = 11;
  for (int b = 0; b < 4; ++b) {
    const Harmony& first = title[static_cast<size_t>(b * 2)];
    const Harmony& second = title[static_cast<size_t>(b * 2 + 1)];
    drumBar(score, bar(2, b), {Groove::kBroken, Hats::kOffbeats, hat, 54}, 200 + b);
    bassLine(score, bar(2, b), title, b, b == 3 ? "R.r.R.r.R.r.R.p." : "R.r.R.r.R.r.R.rf", 48);
    pads.play(score, bar(2, b), first.chord, 36);
    if (second.chord.root != first.chord.root || second.chord.third != first.chord.third)
      pads.play(score, bar(2, b) + kHalf, second.chord, 36);
    chip(score, bar(2, b), first, second, 26, "X..x..X...x.X...");
    score.melody(bar(2, b), kChLead, kLead, kHook[b], 1, 52);
  }
  pads.play(score, bar(2, 3) + 12, kE, 36);
  // Under the riser's last rows only the kick and the hats; then the hit.
  for (int r = bar(2, 0) + 1; r < bar(2, 0) + kLogoRow; ++r) score.at(r, kChSnare) = score.at(r, kChKick) = {};
  crash(score, bar(2, 0) + kLogoRow, 62);
  kickHit(score, bar(2, 0) + kLogoRow, 64);
  score.note(bar(2, 0) + kLogoRow, kChSnare, kDrumNote, kSnare, 56);

  // 3: four to the floor, the answer higher up, open hats and a tom fill.
  const Progression drive{{{kF}, {kF}, {kG}, {kG}, {kEm7}, {kAm}, {kDm7}, {kE7}}};
  crash(score, bar(3, 0), 54);
  for (int b = 0; b < 4; ++b) {
    const Harmony& first = drive[static_cast<size_t>(b * 2)];
    const Harmony& second = drive[static_cast<size_t>(b * 2 + 1)];
    drumBar(score, bar(3, b), {Groove::kFour, Hats::kSixteenths, hat, 56, true, true}, 300 + b);
    bassLine(score, bar(3, b), drive, b, b == 3 ? "R..R..r.R..R.pr." : "R..R..r.R..R..rf", 50);
    pads.play(score, bar(3, b), first.chord, 38);
    if (b >= 2) pads.play(score, bar(3, b) + kHalf, second.chord, 38);
    chip(score, bar(3, b), first, second, 24, b % 2 ? "X.x.X..xX.x.X..x" : "X..xX.x.X..xX.x.");
    score.melody(bar(3, b), kChLead, kLead, kAnswer[b], 1, 52);
  }
  for (int r = bar(3, 3) + 8; r < bar(4, 0); ++r) score.at(r, kChPerc) = {};
  tomFill(score, bar(3, 3) + 8, 54, 3);

  // 4: the breakdown fades with the picture, to silence by the pattern's end.
  crash(score, bar(4, 0), 56);
  kickHit(score, bar(4, 0), 62);
  score.note(bar(4, 0), kChFx, kDrumNote, kDownSweep, 44);
  const Progression outro{{{kFmaj7}, {kFmaj7}, {kG}, {kG}, {kAsus4}, {kAm}, {kAm}, {kAm}}};
  pads.play(score, bar(4, 0), kFmaj7, 50);
  pads.play(score, bar(4, 1), kG, 48);
  pads.play(score, bar(4, 2), kAsus4, 44);
  pads.play(score, bar(4, 2) + kHalf, kAm, 40);
  // The last chord rings down through the pattern: it reaches -60 dBFS
  // just before part one ends, where part two's riser takes over.
  padSlide(score, bar(4, 2) + kHalf + 1, 22, -1, 3);
  pads.release(score, bar(4, 3) + 15);
  score.melody(bar(4, 0), kChLead, kLead,
               "A5~ - - - - - - - C6/ - - - A5 - - - G5~ - - - - - - - D5 - - - E5 - - - "
               "D5~ - - - - - C5 - A4~ - - - - - - - ^",
               1, 50);
  for (int b = 0; b < 2; ++b)
    bells(score, bar(4, b), outro[static_cast<size_t>(b * 2)], outro[static_cast<size_t>(b * 2)], 30, 2, 400 + b);
  score.note(bar(4, 2), kChArp, noteAt(9, 5), kBell, 26);
  score.note(bar(4, 2) + 6, kChArp, noteAt(4, 5), kBell, 20);
  bassLine(score, bar(4, 0), outro, 0, "R...............", 54);
  bassLine(score, bar(4, 1), outro, 1, "R.......p.......", 52);
  bassLine(score, bar(4, 2), outro, 2, "R...........^...", 46);
  for (int b = 0; b < 2; ++b) drumBar(score, bar(4, b), {Groove::kLight, Hats::kEighths, hat, 46, false}, 410 + b);
  for (int r = bar(4, 0) + 1; r < bar(4, 2); ++r) score.at(r, kChKick) = {};

  // 5: silence: the show has moved on to the second module by now.
  echoLead(score, 0, bar(5, 0));
  score.fade(bar(4, 0), bar(4, 4), 1.0, 0.2, {kChBass, kChLead, kChEcho, kChArp, kChHat});
  // Part one plays no flute, reversed cymbal or last bell: their places
  // stay, empty, so the numbers are the same in both modules.
  std::vector<XmInstrument> instruments = makeInstruments();
  for (int unused : {kFlute, kReverseCymbal, kLastBell}) {
    XmInstrument& instrument = instruments.at(static_cast<size_t>(unused - 1));
    instrument.samples.clear();
    instrument.noteMap.fill(0);
    instrument.volumeEnvelope = {};
    instrument.vibratoDepth = 0;
  }
  return score.toModule("kavro part one", instruments);
}

XmModule composePartTwo() {
  Score score(kChannelCount, 15);
  setPanning(score);
  PadVoices pads;
  auto bar = [](int position, int b) { return Score::rowOf(position, b * kBar); };
  auto playBar = [&](int position, int b, const Progression& p, int volume) {
    const Harmony& first = p[static_cast<size_t>(b * 2)];
    const Harmony& second = p[static_cast<size_t>(b * 2 + 1)];
    pads.play(score, bar(position, b), first.chord, volume);
    if (second.chord.root != first.chord.root || second.chord.third != first.chord.third ||
        second.chord.seventh != first.chord.seventh)
      pads.play(score, bar(position, b) + kHalf, second.chord, volume);
  };
  const int hat = noteNumber(0, 4);

  // 0: the picture rises and speeds up: a one-bar riser lands on the beat.
  riser(score, bar(0, 0), 1, 50);
  pads.play(score, bar(0, 0), kAm, 20);
  padSlide(score, bar(0, 0) + 1, 15, 1);
  crash(score, bar(0, 1), 58);
  const Progression reveal{{{kAm}, {kAm}, {kAm7}, {kAm7}, {kFmaj7}, {kFmaj7}, {kGsus4}, {kG}}};
  for (int b = 1; b < 4; ++b) {
    drumBar(score, bar(0, b), {Groove::kHalfTime, Hats::kOffbeats, hat - 1, 62}, 1000 + b);
    bassLine(score, bar(0, b), reveal, b, "R.....R...r...R.", 52);
    playBar(0, b, reveal, 46);
  }
  score.melody(bar(0, 2), kChLead, kLead, "E5 - - - D5 - E5 - - - A5~ - - - - - G5 - - - E5 - D5 - - - B4~ - - - - -",
               1, 50);
  snareRoll(score, bar(0, 3) + 8, 8, 22, 54);

  // 1..3: the groove under the credits.
  const Progression credits{{{kAm}, {kAm}, {kEm7}, {kEm7}, {kFmaj7}, {kFmaj7}, {kG}, {kG}}};
  const char* pairLead[4] = {"- - - - E5 - A5 - - - G5 - E5 - - -", "D5 - E5 - - - B4 - - - - - G4 - B4 -",
                             "C5 - - - A4 - C5 - E5~ - - - - - - -", "D5 - - - B4 - - - D5 - E5 - G5/ - - -"};
  crash(score, bar(1, 0), 52);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(1, b), {Groove::kBroken, Hats::kEighths, hat - 1, 60}, 1100 + b);
    bassLine(score, bar(1, b), credits, b, b == 3 ? "R.R...r.R.R.p..." : "R.R...r.R.R...f.", 54);
    playBar(1, b, credits, 40);
    bells(score, bar(1, b), credits[static_cast<size_t>(b * 2)], credits[static_cast<size_t>(b * 2 + 1)], 32, 2,
          1110 + b);
    score.melody(bar(1, b), kChLead, kLead, pairLead[b], 1, 54);
  }

  // 2: the hook returns, varied: a new bass and beat under it.
  const Progression theme{{{kAm}, {kAm}, {kFmaj7}, {kFmaj7}, {kC, 4}, {kG, 11}, {kDm7}, {kE7}}};
  const char* hookVaried[4] = {"A4 - - E5 - - D5 - E5 - - - C5 - D5 E5", "G5 - - E5 - - A5~ - - - - - C6 - B5 -",
                               "G5 - - E5 - - C5 - - - B4 - C5 - E5/ -", "D5 - - C5 - - B4 - E5~ - - - G#4 - B4 -"};
  crash(score, bar(2, 0), 54);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(2, b), {Groove::kFour, Hats::kOffbeats, hat + 1, 60}, 1200 + b);
    bassLine(score, bar(2, b), theme, b, "R.rR.rR.R.rR.rpr", 54);
    playBar(2, b, theme, 40);
    chip(score, bar(2, b), theme[static_cast<size_t>(b * 2)], theme[static_cast<size_t>(b * 2 + 1)], 24,
         "X.x.X.x.X.x.X.x.");
    score.melody(bar(2, b), kChLead, kLead, hookVaried[b], 1, 58);
  }

  // 3: the answer climbs on, sixteenth hats, a tom fill.
  const Progression lift{{{kFmaj7}, {kFmaj7}, {kG}, {kG, 11}, {kAm}, {kAm7, 7}, {kDm7}, {kEsus4}}};
  const char* climb[4] = {"A5 - C6 - A5 - - F5 - - G5 - A5 - - -", "- - B5 - D6 - B5 - G5 - - A5 - B5 - -",
                          "C6 - - - E6 - C6 - A5 - B5 - C6 - - D6", "E6~ - - - - - D6 - B5 - - - ^ - - -"};
  crash(score, bar(3, 0), 54);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(3, b), {Groove::kFour, Hats::kSixteenths, hat + 2, 62, true, b % 2 == 1}, 1300 + b);
    bassLine(score, bar(3, b), lift, b, "R...r.R.R...r.Rp", 56);
    playBar(3, b, lift, 42);
    chip(score, bar(3, b), lift[static_cast<size_t>(b * 2)], lift[static_cast<size_t>(b * 2 + 1)], 22,
         "X..x..X..x..X.x.");
    score.melody(bar(3, b), kChLead, kLead, climb[b], 1, 58);
  }
  pads.play(score, bar(3, 3) + 12, kE, 42);
  for (int r = bar(3, 3) + 8; r < bar(4, 0); ++r) score.at(r, kChPerc) = {};
  tomFill(score, bar(3, 3) + 8, 56, 13);

  // 4: the water alone: no drums but soft hats; running bells and a slow
  // line that glides and sways.
  const Progression water = bars({kFmaj7}, {kC6, 7}, {kEm7}, {kAsus4});
  crash(score, bar(4, 0), 50);
  kickHit(score, bar(4, 0), 60);
  for (int b = 0; b < 4; ++b) {
    playBar(4, b, water, 52);
    bells(score, bar(4, b), water[static_cast<size_t>(b * 2)], water[static_cast<size_t>(b * 2 + 1)], 32, 1, 1400 + b,
          6);
    drumBar(score, bar(4, b), {Groove::kLight, Hats::kSixteenths, hat + 4, 40, false}, 1410 + b);
    bassLine(score, bar(4, b), water, b, "s.......s.....p.", 48);
  }
  pads.play(score, bar(4, 3) + kHalf, kA, 46);
  for (int r = bar(4, 0) + 1; r < bar(5, 0); ++r) score.at(r, kChKick) = {};
  score.melody(bar(4, 0), kChLead, kLead,
               "C6~ - - - - - A5/ - - - - - - - - - B5~ - - - - - D6/ - - - - - - - - - "
               "G5~ - - - - - - - - - B5/ - - - - - A5~ - - - C#6/ - - - - - - - E6/ - - -",
               1, 50);

  // 5: the fade to black turns to D minor; a riser and a roll for the tunnel.
  const Progression turn = bars({kF}, {kFmaj7}, {kAsus4}, {kA7});
  score.note(bar(5, 0), kChFx, kDrumNote, kDownSweep, 42);
  for (int b = 0; b < 4; ++b) {
    playBar(5, b, turn, 50);
    bells(score, bar(5, b), turn[static_cast<size_t>(b * 2)], turn[static_cast<size_t>(b * 2)], 28, 4, 1500 + b);
  }
  bassLine(score, bar(5, 0), turn, 0, "R...............", 46);
  bassLine(score, bar(5, 2), turn, 2, "R.......R.......", 46);
  bassLine(score, bar(5, 3), turn, 3, "R.....R.....R.R.", 50);
  score.melody(bar(5, 0), kChLead, kLead,
               "A5~ - - - - - - - - - G5 - F5 - - - E5~ - - - - - - - - - - - ^ - - - "
               "D5~ - - - E5/ - - - - - - - - - - - C#5~ - - - - - - - E5 - - - ^ - - -",
               1, 46);
  score.fade(bar(5, 0), bar(5, 2), 1.0, 0.55, {kChPad1, kChPad2, kChPad3, kChArp, kChBass, kChLead});
  // The tunnel appears on row 6 of the next position: the riser and a
  // reversed cymbal swell into it, the hit lands there.
  constexpr int kTunnelRow = 6;
  riser(score, bar(5, 2) + kTunnelRow, 2, 46);
  score.note(bar(6, 0) + kTunnelRow - 12, kChCounter, kDrumNote, kReverseCymbal, 50);
  snareRoll(score, bar(5, 3), 16, 10, 58);

  // 6..9: the tunnel in D minor: a driving bass and a lead that climbs.
  const Progression tunnel{{{kDm}, {kDm}, {kBb}, {kBb}, {kC}, {kC}, {kA7}, {kA7}}};
  const char* tunnelLead[4] = {"D5 - - - F5 - A5 - - - G5 - F5 - E5 -", "F5 - - - D5 - Bb4 - - - - - C5 - D5 -",
                               "E5 - G5 - - - C6/ - - - Bb5 - A5 - G5 -", "A5~ - - - - - - - E5 - G5 - C#6 - - -"};
  for (int b = 0; b < 4; ++b) {
    DrumBar d{Groove::kFour, Hats::kOffbeats, hat + 3, 60, false};
    drumBar(score, bar(6, b), d, 1600 + b);
    bassLine(score, bar(6, b), tunnel, b, b == 3 ? "RrRRfRrRRrRRfRpR" : "RRrRRRrRRRrRRRrf", 50);
    playBar(6, b, tunnel, 42);
    score.melody(bar(6, b), kChLead, kLead, tunnelLead[b], 1, 54);
  }
  score.fade(bar(6, 0), bar(7, 0), 0.7, 1.0, {kChKick, kChHat, kChBass, kChPad1, kChPad2, kChPad3, kChLead});
  for (int r = bar(6, 0) + 1; r < bar(6, 0) + kTunnelRow; ++r) score.at(r, kChKick) = score.at(r, kChHat) = {};
  crash(score, bar(6, 0) + kTunnelRow, 62);
  kickHit(score, bar(6, 0) + kTunnelRow, 64);

  const Progression tunnel2{{{kDm}, {kDm}, {kBbmaj7}, {kBbmaj7}, {kGm7}, {kGm7}, {kAsus4}, {kA7}}};
  const char* tunnelLead2[4] = {"D6 - - - - - C6 - A5 - - - F5 - A5 C6", "D6~ - - - - - A5 - - - F5 - D5 - - -",
                                "Bb5 - A5 - G5 - F5 - - - D5 - - - F5 -", "E5~ - - - D5 - - - C#5~ - - - ^ - - -"};
  crash(score, bar(7, 0), 56);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(7, b), {Groove::kFour, Hats::kSixteenths, hat + 3, 62, true, true}, 1700 + b);
    bassLine(score, bar(7, b), tunnel2, b, "R.rR.rR.R.rR.rR.", 52);
    playBar(7, b, tunnel2, 42);
    chip(score, bar(7, b), tunnel2[static_cast<size_t>(b * 2)], tunnel2[static_cast<size_t>(b * 2 + 1)], 22,
         "X.x.X.x.X.x.X.x.");
    score.melody(bar(7, b), kChLead, kLead, tunnelLead2[b], 1, 56);
  }
  // A break before the shadow: the kick stops, the snare runs in.
  for (int r = bar(7, 3) + 8; r < bar(8, 0); ++r) score.at(r, kChKick) = score.at(r, kChSnare) = {};
  snareRoll(score, bar(7, 3) + 8, 8, 26, 58);

  // 8: the shadow rises: half time, toms, a low lead that slides.
  const Progression rise{{{kDm}, {kDm}, {kDm, 0}, {kDm, 0}, {kBbmaj7}, {kBbmaj7}, {kA}, {kA}}};
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(8, b), {Groove::kHalfTime, Hats::kEighths, hat + 1, 62}, 1800 + b);
    score.notePanned(bar(8, b) + 4, kChPerc, noteNumber(9, 3), kTom, 44, 64);
    score.notePanned(bar(8, b) + 12, kChPerc, noteNumber(4, 3), kTom, 40, 192);
    if (b % 2) score.notePanned(bar(8, b) + 14, kChPerc, noteNumber(4, 3), kTom, 30, 176);
    bassLine(score, bar(8, b), rise, b, "R.......R...f...", 56);
    playBar(8, b, rise, 46);
    bells(score, bar(8, b), rise[static_cast<size_t>(b * 2)], rise[static_cast<size_t>(b * 2)], 24, 2, 1810 + b);
  }
  score.melody(bar(8, 0), kChLead, kLead,
               "A4~ - - - - - - - - - - - G4/ - - - F4~ - - - - - E4/ - - - - - - - - - "
               "D4~ - - - - - - - - - F4 - G4 - A4 - - - C#5~ - - - - - - - - - E5/ - - -",
               1, 56);
  riser(score, bar(8, 2), 2, 44);

  // 9: the shadow at rest: the full beat, the riff's answer, a roll.
  const Progression rest{{{kGm7}, {kGm7}, {kBb}, {kBb}, {kAsus4}, {kA}, {kDm}, {kDm}}};
  const char* restLead[4] = {"G5 - Bb5 - D6 - - - - - C6 - Bb5 - A5 -", "- - F5 - D5 - F5 - Bb5 - - - A5 - F5 -",
                             "E5 - - - D5 - E5 - C#5~ - - - - - - -", "D5 - - F5 - - A5 - D6~ - - - - - - -"};
  crash(score, bar(9, 0), 58);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(9, b), {Groove::kFour, Hats::kEighths, hat + 3, 62, true, true}, 1900 + b);
    bassLine(score, bar(9, b), rest, b, "R.r.R.rpR.r.R.rf", 56);
    playBar(9, b, rest, 42);
    chip(score, bar(9, b), rest[static_cast<size_t>(b * 2)], rest[static_cast<size_t>(b * 2 + 1)], 22,
         "X...x.X...X.x...");
    score.melody(bar(9, b), kChLead, kLead, restLead[b], 1, 56);
  }
  for (int r = bar(9, 3) + 8; r < bar(10, 0); ++r) score.at(r, kChSnare) = {};
  snareRoll(score, bar(9, 3) + 8, 8, 28, 58);

  // 10 and 11: the figure plays the flute over a lighter beat.
  const Progression figure = bars({kDm}, {kBb}, {kF}, {kC});
  const Progression figure2{{{kDm}, {kDm}, {kBbmaj7}, {kBbmaj7}, {kGm7}, {kGm7}, {kAsus4}, {kA7}}};
  const char* fluteA[4] = {"D5 - - - F5 - - A5 - - - - G5 - F5 -", "Bb5~ - - - - - A5 - F5 - - - D5 - - -",
                           "C5 - F5 - A5 - - - C6~ - - - - - - -", "Bb5 - - - A5 - G5 - E5~ - - - - - - -"};
  const char* fluteB[4] = {"A5 - - G5 - F5 - E5 - F5 - - D5 - - -", "D5 - - - F5 - - Bb5~ - - - - - - A5 -",
                           "G5 - F5 - - D5 - - Bb4 - - - D5 - F5 -", "E5~ - - - - - D5 - C#5~ - - - - - ^ -"};
  crash(score, bar(10, 0), 48);
  for (int p = 10; p <= 11; ++p)
    for (int b = 0; b < 4; ++b) {
      const Progression& h = p == 10 ? figure : figure2;
      drumBar(score, bar(p, b),
              {p == 10 ? Groove::kLight : Groove::kBroken, p == 10 ? Hats::kEighths : Hats::kOffbeats, hat + 5,
               p == 10 ? 58 : 60},
              2000 + p * 8 + b);
      bassLine(score, bar(p, b), h, b, p == 10 ? "R.....R...r....." : "R..R..R...r..Rp.", 52);
      playBar(p, b, h, 40);
      score.melody(bar(p, b), kChLead, kFlute, p == 10 ? fluteA[b] : fluteB[b], 1, 64);
      if (p == 11)
        bells(score, bar(p, b), h[static_cast<size_t>(b * 2)], h[static_cast<size_t>(b * 2 + 1)], 24, 2, 2110 + b);
    }
  for (int r = bar(11, 3) + 8; r < bar(12, 0); ++r) score.at(r, kChPerc) = {};
  tomFill(score, bar(11, 3) + 8, 58, 11);

  // 12: the climax: the hook in D minor, the flute above it, open hats.
  const Progression climax{{{kDm}, {kDm}, {kBbmaj7}, {kBbmaj7}, {kF, 9}, {kC, 4}, {kGm7}, {kA7}}};
  // The hook in D minor: its first bar as it was, then pushed into twos.
  const char* climaxLead[4] = {"D5 - - A5 - - G5 - A5 - - - F5 - G5 -", "A5 - C6 - D6~ - - - - - - - C6 - A5 -",
                               "G5 - A5 - - - F5 - - - E5 - F5 - G5/ -", "D5 - E5 - F5 - - - E5~ - - - C#5 - - -"};
  // Above it the flute's counter-melody moves where the hook holds.
  const char* counter[4] = {"- - - - F6 - E6 - D6 - - - - - A5 -", "Bb5 - - - D6 - - - F6 - E6 - D6 - - -",
                            "C6 - - - - - A5 - E6 - - - D6 - C6 -", "D6 - - - Bb5 - - - C#6~ - - - - - - -"};
  crash(score, bar(12, 0), 62);
  for (int b = 0; b < 4; ++b) {
    drumBar(score, bar(12, b), {Groove::kFour, Hats::kSixteenths, hat + 1, 64, true, true}, 2200 + b);
    bassLine(score, bar(12, b), climax, b, "R.rR.rR.R.rR.rpr", 62);
    playBar(12, b, climax, 52);
    chip(score, bar(12, b), climax[static_cast<size_t>(b * 2)], climax[static_cast<size_t>(b * 2 + 1)], 30,
         "X.xX.xX.X.xX.xX.");
    score.melody(bar(12, b), kChLead, kLead, climaxLead[b], 1, 64);
    score.melody(bar(12, b), kChCounter, kFlute, counter[b], 1, 42);
  }

  // 13: the closing phrase over G minor and A, the last chord on the third
  // bar, left to die away with the picture.
  const Progression close{{{kGm7}, {kGm7}, {kAsus4}, {kA7}, {kDmAdd9}, {kDmAdd9}, {kDmAdd9}, {kDmAdd9}}};
  crash(score, bar(13, 0), 60);
  for (int b = 0; b < 2; ++b) {
    drumBar(score, bar(13, b), {Groove::kFour, Hats::kSixteenths, hat + 4, 64, true, false}, 2300 + b);
    bassLine(score, bar(13, b), close, b, "R.rR.rR.R.rR.rR.", 58);
    playBar(13, b, close, 46);
    chip(score, bar(13, b), close[static_cast<size_t>(b * 2)], close[static_cast<size_t>(b * 2 + 1)], 24,
         "X.xX.xX.X.xX.xX.");
  }
  for (int r = bar(13, 1) + 8; r < bar(13, 2); ++r) score.at(r, kChSnare) = {};
  snareRoll(score, bar(13, 1) + 8, 8, 30, 62);
  score.melody(bar(13, 0), kChLead, kLead,
               "D6 - - - Bb5 - G5 - F5 - - - D5 - F5 - E5 - - - D5 - - - C#5~ - - - - - - - "
               "D5~ - - - - - - - - - - - - - - - - - - - ^ - - - - - - - - - - -",
               1, 60);
  score.melody(bar(13, 0), kChCounter, kFlute, "Bb5 - - - - - - - D6 - - - - - - - E6 - - - - - - - C#6 - - - - - - -",
               1, 36);
  // The last chord: crash, kick, bass and pads, then everything fades.
  const int end = bar(13, 2);
  crash(score, end, 62);
  kickHit(score, end, 64);
  score.note(end, kChBass, noteAt(2, 2), kBass, 58);
  pads.play(score, end, kDmAdd9, 48);
  score.note(end, kChCounter, noteAt(9, 5), kFlute, 40);
  score.melody(end, kChArp, kBell, "D5 - - - A5 - - - E6 - - - F6 - - - A5 - - - - - - - D5 - - - - - - -", 1, 36);
  padSlide(score, end + 2, 26, -1, 3);
  score.fade(end + 8, end + 20, 1.0, 0.3, {kChLead, kChEcho});
  score.fade(end, end + 24, 1.0, 0.0, {kChBass, kChCounter, kChArp});
  score.note(end + 24, kChBass, kNoteOff, 0, 0);
  score.note(end + 24, kChCounter, kNoteOff, 0, 0);
  pads.release(score, end + 28);
  // The closing logo is whole on row 62: a last bell there rings on to the
  // stop and is gone just before it.
  score.note(bar(13, 0) + 62, kChFx, noteNumber(2, 6), kLastBell, 46);

  // 14: silence: the show stops the music a second in.
  echoLead(score, 0, bar(14, 0));
  return score.toModule("kavro part two", makeInstruments());
}

}  // namespace music
