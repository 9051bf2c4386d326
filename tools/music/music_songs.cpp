#include "music_songs.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "music_score.h"
#include "music_synth.h"

namespace music {
namespace {

constexpr int kBar = 16;  // rows per bar: four beats of four rows

uint8_t noteAt(int semitone, int octave) {
  while (semitone < 0) semitone += 12, --octave;
  while (semitone >= 12) semitone -= 12, ++octave;
  return noteNumber(semitone, octave);
}

int interval(int from, int to) { return ((to - from) % 12 + 12) % 12; }

// Close voicing between F3 and B4.
int padOctave(const Chord& chord) { return chord.root >= 5 ? 3 : 4; }

// A tone already sounding is held, with only its level set, so a chord
// that carries on into the next bar does not swell in again.
void pads(Score& score, int row, const Chord& chord, int volume) {
  const int octave = padOctave(chord);
  const uint8_t tones[3] = {noteAt(chord.root, octave), noteAt(chord.root + interval(chord.root, chord.third), octave),
                            noteAt(chord.root + interval(chord.root, chord.fifth), octave)};
  const int channels[3] = {kChPad1, kChPad2, kChPad3};
  for (int i = 0; i < 3; ++i) {
    if (score.lastNote(row, channels[i]) == tones[i])
      score.at(row, channels[i]).volume = volumeColumn(volume);
    else
      score.note(row, channels[i], tones[i], kPad, volume);
  }
}

// One bar of bass: 'R' root, 'r' root an octave up, 'f' the fifth, '^' off.
void bass(Score& score, int row, const Chord& chord, std::string_view style, int volume) {
  for (size_t i = 0; i < style.size(); ++i) {
    const int r = row + static_cast<int>(i);
    switch (style[i]) {
      case 'R': score.note(r, kChBass, noteAt(chord.root, 2), kBass, volume); break;
      case 'r': score.note(r, kChBass, noteAt(chord.root, 3), kBass, volume * 7 / 8); break;
      case 'f': score.note(r, kChBass, noteAt(chord.root + interval(chord.root, chord.fifth), 2), kBass, volume); break;
      case '^': score.note(r, kChBass, kNoteOff, 0, 0); break;
      default: break;
    }
  }
}

// One bar of bell sixteenths walking up and down the chord.
void bells(Score& score, int row, const Chord& chord, int volume, int every = 2) {
  const int octave = padOctave(chord) + 1;
  const int tones[8] = {0, interval(chord.root, chord.third), interval(chord.root, chord.fifth), 12,
                        interval(chord.root, chord.fifth) + 12, 12, interval(chord.root, chord.fifth),
                        interval(chord.root, chord.third)};
  for (int i = 0; i < kBar / every; ++i)
    score.note(row + i * every, kChArp, noteAt(chord.root + tones[i % 8], octave), kBell, i % 4 == 0 ? volume : volume * 3 / 4);
}

// One bar of the chip voice: the chord as a fast arpeggio, struck per beat.
void chip(Score& score, int row, const Chord& chord, int volume, std::string_view hits = "X...x...X...x.x.") {
  const uint8_t param = static_cast<uint8_t>(interval(chord.root, chord.third) << 4 | interval(chord.root, chord.fifth));
  const int octave = padOctave(chord) + 1;
  for (size_t i = 0; i < hits.size(); ++i) {
    const char c = hits[i];
    if (c == '.') continue;
    const int v = c == 'X' ? volume : volume * 3 / 4;
    score.note(row + static_cast<int>(i), kChArp, noteAt(chord.root, octave), kChip, v, kFxArpeggio, param);
  }
}

void crash(Score& score, int row, int volume) { score.note(row, kChPerc, kDrumNote, kCrash, volume); }

// A roll that grows louder: snare sixteenths over `rows` rows.
void snareRoll(Score& score, int row, int rows, int fromVolume, int toVolume) {
  for (int i = 0; i < rows; ++i)
    score.note(row + i, kChSnare, kDrumNote, kSnare, fromVolume + (toVolume - fromVolume) * i / (rows - 1));
}

// Toms falling from high to low over the last half bar.
void tomFill(Score& score, int row, int volume) {
  const uint8_t notes[8] = {noteNumber(7, 4), noteNumber(7, 4), noteNumber(2, 4), noteNumber(2, 4),
                            noteNumber(9, 3), noteNumber(9, 3), noteNumber(4, 3), noteNumber(4, 3)};
  for (int i = 0; i < 8; ++i) score.note(row + i, kChPerc, notes[i], kTom, i % 2 ? volume * 3 / 4 : volume);
}

void setPanning(Score& score) {
  const int pans[kChannelCount] = {128, 120, 160, 128, 80, 128, 176, 112, 176, 96, 128, 140};
  for (int c = 0; c < kChannelCount; ++c) score.setChannelPanning(c, pans[c]);
}

constexpr std::string_view kKick4 = "X...X...X...X...";
constexpr std::string_view kKickBreak = "X.....X...X.....";
constexpr std::string_view kKickHalf = "X.......X.......";
constexpr std::string_view kSnare24 = "....X.......X...";
constexpr std::string_view kSnareBreak = "....X..o....X...";
constexpr std::string_view kHatOff = "..x...x...x...x.";
constexpr std::string_view kHat16 = "xoxoxoxoxoxoxoxo";
constexpr std::string_view kHat8 = "x.o.x.o.x.o.x.o.";

constexpr std::string_view kBassDrive = "R.r.R.r.R.r.R.rR";
constexpr std::string_view kBassRun = "RRrRRRrRRRrRRRrR";
constexpr std::string_view kBassOff = "..R...R...R...Rf";
constexpr std::string_view kBassLong = "R.......f.......";

}  // namespace

std::vector<XmInstrument> makeInstruments() {
  std::vector<XmInstrument> list = {makeKick(), makeSnare(),  makeClosedHat(), makeOpenHat(), makeCrash(),
                                    makeTom(),  makeBass(),   makePad(),       makeLead(),    makeFlute(),
                                    makeChip(), makeRiser(),  makeDownSweep(), makeBell()};
  // The balance of the mix, in dB, put into the sample data itself: every
  // note sets its own volume, so the samples' volume fields never apply.
  // Only cuts: the loudest voice keeps its full-scale sample.
  const double levelsDb[] = {
      -2,   // kick
      -3,   // snare
      +3,   // closed hat
      +2,   // open hat
      +3,   // crash
      -1,   // tom
      -2.5,   // bass
      -4,   // pad
      +3,   // lead
      -7,   // flute
      -3,   // chip
      -2,   // riser
      +1,   // down sweep
      -1,   // bell
  };
  double loudest = -100;
  for (double db : levelsDb) loudest = std::max(loudest, db);
  for (size_t i = 0; i < list.size(); ++i) {
    const double scale = std::pow(10.0, (levelsDb[i] - loudest) / 20);
    for (int16_t& value : list[i].samples[0].data)
      value = static_cast<int16_t>(std::lround(value * scale));
  }
  return list;
}

XmModule composePartOne() {
  Score score(kChannelCount, 6);
  setPanning(score);
  const Chord theme[4] = {kAm, kF, kC, kG};
  auto bar = [](int position, int b) { return Score::rowOf(position, b * kBar); };

  // 0: the pad alone, bells joining; the caption fades in.
  score.note(bar(0, 0), kChFx, kDrumNote, kDownSweep, 40);
  pads(score, bar(0, 0), kAm, 48);
  pads(score, bar(0, 2), kF, 52);
  for (int b = 0; b < 4; ++b) bells(score, bar(0, b), b < 2 ? kAm : kF, 36, b < 2 ? 8 : 4);
  score.fade(bar(0, 0), bar(0, 4), 0.55, 1.0, {kChPad1, kChPad2, kChPad3, kChArp});

  // 1: bells, hats and bass come in; a riser and a roll announce the title.
  for (int b = 0; b < 4; ++b) {
    pads(score, bar(1, b), theme[b], 56);
    bells(score, bar(1, b), theme[b], 40);
    score.steps(bar(1, b), kChHat, kClosedHat, kHat8, 56);
  }
  bass(score, bar(1, 1), kF, kBassLong, 52);
  bass(score, bar(1, 2), kC, kBassOff, 52);
  bass(score, bar(1, 3), kG, kBassOff, 56);
  score.note(bar(1, 2), kChFx, kDrumNote, kRiser, 44);
  snareRoll(score, bar(1, 3), 16, 16, 60);

  // 2 and 3: the theme over the full beat.
  const char* themeA[4] = {"A4 - C5 - E5 - D5 E5", "F5 - E5 - C5 - A4 -", "G4 - C5 - E5 - G5 -",
                           "F5 - E5 - D5 - B4 -"};
  const char* themeB[4] = {"E5 - - A5 - - C6 B5", "A5 - - F5 - - C5 -", "E5 - G5 - C6 - B5 G5",
                           "B5 - - A5 G5 - D5 ^"};
  for (int p = 2; p <= 3; ++p) {
    crash(score, bar(p, 0), 56);
    for (int b = 0; b < 4; ++b) {
      const Chord& chord = theme[b];
      score.steps(bar(p, b), kChKick, kKick, p == 2 ? kKickBreak : kKick4, 64);
      score.steps(bar(p, b), kChSnare, kSnare, kSnareBreak, 64);
      score.steps(bar(p, b), kChHat, kClosedHat, p == 2 ? kHatOff : kHat16, 44);
      bass(score, bar(p, b), chord, kBassDrive, 56);
      pads(score, bar(p, b), chord, 44);
      chip(score, bar(p, b), chord, 30);
      score.melody(bar(p, b), kChLead, kLead, p == 2 ? themeA[b] : themeB[b], 2, 56);
    }
  }
  // Open hats on the off-beats of the second run.
  for (int b = 0; b < 4; ++b) score.steps(bar(3, b), kChPerc, kOpenHat, "..............X.", 40);
  crash(score, bar(3, 0), 56);
  tomFill(score, bar(3, 3) + 8, 56);

  // 4: a breakdown that fades with the picture.
  const Chord outro[4] = {kF, kG, kAm, kAm};
  const char* outroLead[4] = {"A5 - - - - - C6 -", "B5 - - - G5 - - -", "A5 - - - - - - -", "- - - - ^ - - -"};
  crash(score, bar(4, 0), 60);
  score.note(bar(4, 0), kChFx, kDrumNote, kDownSweep, 44);
  score.note(bar(4, 0), kChKick, kDrumNote, kKick, 64);
  for (int b = 0; b < 4; ++b) {
    pads(score, bar(4, b), outro[b], 56);
    bells(score, bar(4, b), outro[b], 36);
    score.melody(bar(4, b), kChLead, kLead, outroLead[b], 2, 52);
    if (b < 2) score.steps(bar(4, b), kChHat, kClosedHat, kHat8, 50);
  }
  bass(score, bar(4, 0), kF, kBassLong, 56);
  bass(score, bar(4, 1), kG, kBassLong, 56);
  bass(score, bar(4, 2), kAm, "R...............", 56);

  // 5: the tail, heard only as the next module takes over.
  pads(score, bar(5, 0), kAm, 40);
  score.note(bar(5, 0), kChArp, noteAt(9, 5), kBell, 36);
  score.note(bar(5, 2), kChArp, noteAt(4, 5), kBell, 30);

  score.echo(kChLead, kChEcho, 3, 0.45, 0, score.rows());
  score.fade(bar(4, 0), bar(5, 0), 1.0, 0.45,
             {kChBass, kChPad1, kChPad2, kChPad3, kChLead, kChEcho, kChArp, kChHat, kChPerc, kChFx});
  return score.toModule("kavro part one", makeInstruments());
}

XmModule composePartTwo() {
  Score score(kChannelCount, 15);
  setPanning(score);
  auto bar = [](int position, int b) { return Score::rowOf(position, b * kBar); };
  const Chord theme[4] = {kAm, kF, kC, kG};

  // 0: the picture rises and speeds up; the sweep lands on the beat.
  score.note(bar(0, 0), kChFx, noteNumber(0, 5), kRiser, 48);  // twice as fast: one bar
  pads(score, bar(0, 0), kAm, 30);
  crash(score, bar(0, 1), 60);
  const Chord reveal[4] = {kAm, kAm, kF, kG};
  for (int b = 1; b < 4; ++b) {
    score.steps(bar(0, b), kChKick, kKick, kKickHalf, 60);
    score.steps(bar(0, b), kChHat, kClosedHat, kHatOff, 50);
    bass(score, bar(0, b), reveal[b], kBassOff, 52);
    pads(score, bar(0, b), reveal[b], 44);
  }
  snareRoll(score, bar(0, 3) + 8, 8, 24, 56);

  // 1..3: the groove under the credits, the theme on its second and third runs.
  const char* themeA[4] = {"A4 - C5 - E5 - D5 E5", "F5 - E5 - C5 - A4 -", "G4 - C5 - E5 - G5 -",
                           "F5 - E5 - D5 - B4 -"};
  const char* themeC[4] = {"C6 - B5 A5 - - E5 -", "F5 - A5 - C6 - A5 -", "G5 - E5 - C5 - E5 G5",
                           "B5 - - - D6 - B5 ^"};
  for (int p = 1; p <= 3; ++p) {
    crash(score, bar(p, 0), 52);
    for (int b = 0; b < 4; ++b) {
      const Chord& chord = theme[b];
      score.steps(bar(p, b), kChKick, kKick, p == 1 ? kKickBreak : kKick4, 64);
      score.steps(bar(p, b), kChSnare, kSnare, kSnareBreak, 62);
      score.steps(bar(p, b), kChHat, kClosedHat, p == 3 ? kHat16 : kHatOff, 42);
      bass(score, bar(p, b), chord, kBassDrive, 56);
      pads(score, bar(p, b), chord, 42);
      if (p == 1) bells(score, bar(p, b), chord, 36);
      else chip(score, bar(p, b), chord, 28);
      if (p == 1 && b == 3) score.melody(bar(p, b), kChLead, kLead, "- - - - B4 - D5 -", 2, 48);  // a pickup
      if (p == 2) score.melody(bar(p, b), kChLead, kLead, themeA[b], 2, 54);
      if (p == 3) score.melody(bar(p, b), kChLead, kLead, themeC[b], 2, 54);
    }
  }
  tomFill(score, bar(3, 3) + 8, 56);

  // 4: the water alone: no drums but hats, bells and a slow line.
  const Chord water[4] = {kF, kG, kEm, kAm};
  const char* waterLead[4] = {"C6 - - - A5 - - -", "B5 - - - D6 - - -", "G5 - - - - - B5 -", "A5 - - - - - ^ -"};
  crash(score, bar(4, 0), 56);
  score.note(bar(4, 0), kChKick, kDrumNote, kKick, 64);
  for (int b = 0; b < 4; ++b) {
    pads(score, bar(4, b), water[b], 52);
    bells(score, bar(4, b), water[b], 38, 1);
    score.steps(bar(4, b), kChHat, kClosedHat, kHat8, 44);
    bass(score, bar(4, b), water[b], kBassLong, 50);
    score.melody(bar(4, b), kChLead, kLead, waterLead[b], 2, 44);
  }

  // 5: the fade to black, turning to D minor; a riser for the tunnel.
  const Chord turn[4] = {kF, kF, kA, kA};  // A major leads into D minor
  score.note(bar(5, 0), kChFx, kDrumNote, kDownSweep, 40);
  for (int b = 0; b < 4; ++b) {
    pads(score, bar(5, b), turn[b], 50);
    bells(score, bar(5, b), turn[b], 34, 4);
  }
  bass(score, bar(5, 0), kF, "R...............", 48);
  bass(score, bar(5, 2), kA, "R...............", 48);
  score.fade(bar(5, 0), bar(5, 2), 1.0, 0.5, {kChPad1, kChPad2, kChPad3, kChArp, kChBass});
  score.note(bar(5, 2), kChFx, kDrumNote, kRiser, 46);
  snareRoll(score, bar(5, 3), 16, 12, 58);

  // 6 and 7: the tunnel in D minor, a driving bass.
  const Chord tunnel[4] = {kDm, kBb, kC, kA};
  for (int p = 6; p <= 7; ++p) {
    crash(score, bar(p, 0), 56);
    for (int b = 0; b < 4; ++b) {
      const Chord& chord = tunnel[b];
      score.steps(bar(p, b), kChKick, kKick, kKick4, 64);
      score.steps(bar(p, b), kChHat, kClosedHat, p == 6 ? kHatOff : kHat16, 40);
      bass(score, bar(p, b), chord, kBassRun, 50);
      pads(score, bar(p, b), chord, p == 6 ? 36 : 44);
      if (p == 7) {
        score.steps(bar(p, b), kChSnare, kSnare, kSnare24, 60);
        chip(score, bar(p, b), chord, 28, "X.x.X.x.X.x.X.x.");
        score.steps(bar(p, b), kChPerc, kOpenHat, "..X...X...X...X.", 30);
      }
    }
  }
  score.fade(bar(6, 0), bar(7, 0), 0.6, 1.0, {kChKick, kChHat, kChBass, kChPad1, kChPad2, kChPad3});
  // A break before the shadow: the kick stops, the snare runs in.
  for (int r = bar(7, 3) + 8; r < bar(8, 0); ++r) score.at(r, kChKick) = {};
  snareRoll(score, bar(7, 3) + 8, 8, 28, 60);

  // 8 and 9: the shadow rises: toms and half-time, then the full beat.
  const Chord rise[4] = {kDm, kDm, kBb, kA};
  const Chord rest[4] = {kGm, kBb, kA, kA};
  for (int b = 0; b < 4; ++b) {
    score.steps(bar(8, b), kChKick, kKick, kKickHalf, 64);
    score.steps(bar(8, b), kChPerc, kTom, "....X.......X.x.", 46, 1, noteNumber(9, 3));
    score.steps(bar(8, b), kChHat, kClosedHat, kHat8, 52);
    bass(score, bar(8, b), rise[b], kBassLong, 56);
    pads(score, bar(8, b), rise[b], 48);
    bells(score, bar(8, b), rise[b], 30, 2);
  }
  score.note(bar(8, 2), kChFx, kDrumNote, kRiser, 44);
  crash(score, bar(9, 0), 60);
  for (int b = 0; b < 4; ++b) {
    const Chord& chord = rest[b];
    score.steps(bar(9, b), kChKick, kKick, kKick4, 64);
    score.steps(bar(9, b), kChSnare, kSnare, kSnareBreak, 62);
    score.steps(bar(9, b), kChHat, kClosedHat, kHat16, 58);
    bass(score, bar(9, b), chord, kBassDrive, 56);
    pads(score, bar(9, b), chord, 44);
    chip(score, bar(9, b), chord, 28);
  }
  snareRoll(score, bar(9, 3) + 8, 8, 30, 60);

  // 10 and 11: the figure plays the flute.
  const Chord flute1[4] = {kDm, kBb, kF, kC};
  const Chord flute2[4] = {kDm, kBb, kC, kA};
  const char* fluteA[4] = {"D5 - - - F5 - A5 -", "Bb5 - A5 - F5 - D5 -", "C5 - - - F5 - A5 -", "G5 - - - E5 - C5 -"};
  const char* fluteB[4] = {"A5 - - G5 F5 - E5 F5", "D5 - - - F5 - Bb5 -", "G5 - - E5 C5 - E5 G5",
                           "A5 - - - - - ^ -"};
  for (int p = 10; p <= 11; ++p) {
    for (int b = 0; b < 4; ++b) {
      const Chord& chord = p == 10 ? flute1[b] : flute2[b];
      score.steps(bar(p, b), kChKick, kKick, kKickBreak, 60);
      score.steps(bar(p, b), kChSnare, kSnare, kSnare24, p == 10 ? 44 : 56);
      score.steps(bar(p, b), kChHat, kClosedHat, kHat8, 50);
      bass(score, bar(p, b), chord, kBassOff, 52);
      pads(score, bar(p, b), chord, 40);
      score.melody(bar(p, b), kChLead, kFlute, p == 10 ? fluteA[b] : fluteB[b], 2, 60);
      if (p == 11) bells(score, bar(p, b), chord, 28, 2);
    }
  }
  crash(score, bar(10, 0), 48);
  tomFill(score, bar(11, 3) + 8, 58);

  // 12 and 13: the climax, theme and flute together; the logo closes.
  const Chord climax[4] = {kDm, kBb, kF, kC};
  const Chord close[4] = {kGm, kBb, kA, kA};
  const char* leadD[4] = {"D5 - F5 - A5 - G5 A5", "Bb5 - A5 - F5 - D5 -", "C5 - F5 - A5 - C6 -",
                          "Bb5 - A5 - G5 - E5 -"};
  const char* leadClose[4] = {"D6 - - Bb5 - - G5 -", "F5 - - D5 - - F5 -", "E5 - - C#5 - - E5 -",
                              "A5 - - - - - ^ -"};
  const char* fluteHold[4] = {"F5 - - - A5 - - -", "F5 - - - D5 - - -", "A5 - - - F5 - - -", "G5 - - - E5 - - -"};
  const char* fluteClose[4] = {"Bb5 - - - - - - -", "D6 - - - - - - -", "C#6 - - - - - - -", "E6 - - - - - ^ -"};
  for (int p = 12; p <= 13; ++p) {
    for (int b = 0; b < 4; ++b) score.steps(bar(p, b), kChPerc, kOpenHat, "..X...X...X...X.", 34);
    crash(score, bar(p, 0), 60);
    for (int b = 0; b < 4; ++b) {
      const Chord& chord = p == 12 ? climax[b] : close[b];
      score.steps(bar(p, b), kChKick, kKick, kKick4, 64);
      score.steps(bar(p, b), kChSnare, kSnare, kSnareBreak, 64);
      score.steps(bar(p, b), kChHat, kClosedHat, kHat16, 60);
      bass(score, bar(p, b), chord, kBassDrive, 58);
      pads(score, bar(p, b), chord, 44);
      chip(score, bar(p, b), chord, 26);
      score.melody(bar(p, b), kChLead, kLead, p == 12 ? leadD[b] : leadClose[b], 2, 52);
      score.melody(bar(p, b), kChEcho, kFlute, p == 12 ? fluteHold[b] : fluteClose[b], 2, 46);
    }
  }
  snareRoll(score, bar(13, 3), 16, 20, 62);

  // 14: the closing chord.
  crash(score, bar(14, 0), 64);
  score.note(bar(14, 0), kChKick, kDrumNote, kKick, 64);
  pads(score, bar(14, 0), kDm, 52);
  score.note(bar(14, 0), kChBass, noteAt(2, 2), kBass, 56);
  score.note(bar(14, 0), kChLead, noteAt(2, 6), kFlute, 48);
  score.note(bar(14, 0), kChEcho, noteAt(9, 5), kFlute, 40);
  score.note(bar(14, 0), kChArp, noteAt(2, 5), kBell, 44);
  score.note(bar(14, 1), kChArp, noteAt(9, 5), kBell, 34);
  score.note(bar(14, 2), kChArp, noteAt(5, 5), kBell, 28);
  score.note(bar(14, 3), kChArp, noteAt(2, 5), kBell, 22);

  // The lead's echo, where the echo channel is not taken by the flute.
  score.echo(kChLead, kChEcho, 3, 0.45, 0, bar(12, 0) - 3);
  score.fade(bar(14, 0), bar(15, 0) , 1.0, 0.45, {kChBass, kChPad1, kChPad2, kChPad3, kChLead, kChEcho});
  return score.toModule("kavro part two", makeInstruments());
}

}  // namespace music
