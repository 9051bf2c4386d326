// A song written as one long run of rows, cut into 64-row patterns at the
// end: one pattern per song position, so echoes and fades may cross a
// pattern boundary freely.
#pragma once

#include <string_view>
#include <vector>

#include "xm_writer.h"

namespace music {

constexpr int kRowsPerPattern = 64;
constexpr uint8_t kGlide = 0x10;    // tone portamento: a semitone a tick
constexpr uint8_t kVibrato = 0x46;  // vibrato of a held note: speed 4, depth 6

// Chords as semitones above C (0..11), root first; `seventh` is a fourth
// tone when not -1 (a seventh, sixth or added ninth).
struct Chord {
  int root, third, fifth, seventh = -1;
};
constexpr Chord kAm{9, 0, 4}, kF{5, 9, 0}, kC{0, 4, 7}, kG{7, 11, 2}, kDm{2, 5, 9}, kEm{4, 7, 11}, kBb{10, 2, 5},
    kGm{7, 10, 2}, kA{9, 1, 4}, kE{4, 8, 11};
// Sevenths and suspensions.
constexpr Chord kAm7{9, 0, 4, 7}, kFmaj7{5, 9, 0, 4}, kDm7{2, 5, 9, 0}, kEm7{4, 7, 11, 2}, kGm7{7, 10, 2, 5},
    kA7{9, 1, 4, 7}, kE7{4, 8, 11, 2}, kBbmaj7{10, 2, 5, 9}, kEsus4{4, 9, 11}, kAsus4{9, 2, 4}, kGsus4{7, 0, 2},
    kDmAdd9{2, 5, 9, 4}, kAmAdd9{9, 0, 4, 11}, kC6{0, 4, 7, 9};

class Score {
 public:
  Score(int channels, int positions);

  int channels() const { return channels_; }
  int rows() const { return static_cast<int>(cells_.size()) / channels_; }
  static int rowOf(int position, int row = 0) { return position * kRowsPerPattern + row; }

  XmCell& at(int row, int channel);
  // Each instrument note resets the panning to its sample's own, so a note
  // on a channel placed elsewhere than its instrument carries the channel's
  // place in the volume column (16 steps) and its level, if not full, as a
  // Cxx in the effect column.
  void setChannelPanning(int channel, int panning);
  void setInstrumentPanning(std::vector<int> panningByInstrument);  // index 0 = instrument 1

  void note(int row, int channel, uint8_t note, uint8_t instrument, int volume, uint8_t effect = 0, uint8_t param = 0);
  // A note placed by hand: `panning` 0..255 in the volume column.
  void notePanned(int row, int channel, uint8_t note, uint8_t instrument, int volume, int panning, uint8_t effect = 0,
                  uint8_t param = 0);
  // An effect on a row, keeping what else the cell holds.
  void effect(int row, int channel, uint8_t effect, uint8_t param);

  // The last note (or key-off) written on the channel before `row`; 0 if none.
  uint8_t lastNote(int row, int channel);

  // One character per row from `row`: 'X' full, 'x' 3/4, 'o' 1/2, '.' rest.
  // The steps repeat `times` times.
  void steps(int row, int channel, uint8_t instrument, std::string_view pattern, int volume, int times = 1,
             uint8_t note = 0);

  // Space-separated tokens, each lasting `rowsPerToken` rows: a note such
  // as "A4", "C#5" or "Bb3", "-" to hold, "^" to release. A note may carry
  // a suffix: "/" glides into it from the note before (tone portamento),
  // "~" adds vibrato on the rows it is held, "<" comes a tick late
  // (note delay) and "," plays it softer.
  void melody(int row, int channel, uint8_t instrument, std::string_view tokens, int rowsPerToken, int volume);

  // The notes of `from` again on `to`, `delay` rows later and quieter.
  void echo(int from, int to, int delay, double gain, int firstRow, int endRow);

  // Scales note volumes from gain `fromGain` at `firstRow` to `toGain` at
  // `endRow` on the given channels and writes the level into the volume
  // column every other row, so held notes fade too.
  void fade(int firstRow, int endRow, double fromGain, double toGain, std::vector<int> channels);

  // Cuts the rows into patterns, one per song position.
  XmModule toModule(const char* name, std::vector<XmInstrument> instruments) const;

 private:
  int channels_;
  std::vector<XmCell> cells_;
  std::vector<int> panning_;
  std::vector<int> instrumentPanning_;
};

// "A4" -> the stored note number; 0 for anything else.
uint8_t parseNote(std::string_view token);

// The level a note cell plays at (0..64), from its volume column or its Cxx.
int velocityOf(const XmCell& cell);
// Sets that level where the cell keeps it.
void setVelocity(XmCell& cell, int volume);

}  // namespace music
