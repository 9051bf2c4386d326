// A song written as one long run of rows, cut into 64-row patterns at the
// end: one pattern per song position, so echoes and fades may cross a
// pattern boundary freely.
#pragma once

#include <string_view>
#include <vector>

#include "xm_writer.h"

namespace music {

constexpr int kRowsPerPattern = 64;

// Chords as semitones above C (0..11), root first.
struct Chord {
  int root, third, fifth;
};
constexpr Chord kAm{9, 0, 4}, kF{5, 9, 0}, kC{0, 4, 7}, kG{7, 11, 2}, kDm{2, 5, 9}, kEm{4, 7, 11},
    kBb{10, 2, 5}, kGm{7, 10, 2}, kA{9, 1, 4}, kE{4, 8, 11};

class Score {
 public:
  Score(int channels, int positions);

  int channels() const { return channels_; }
  int rows() const { return static_cast<int>(cells_.size()) / channels_; }
  static int rowOf(int position, int row = 0) { return position * kRowsPerPattern + row; }

  XmCell& at(int row, int channel);
  // Every note on the channel carries this panning (0..255) as an 8xx,
  // since each new instrument note resets the sample's own.
  void setChannelPanning(int channel, int panning);

  void note(int row, int channel, uint8_t note, uint8_t instrument, int volume, uint8_t effect = 0,
            uint8_t param = 0);

  // The last note (or key-off) written on the channel before `row`; 0 if none.
  uint8_t lastNote(int row, int channel);

  // One character per row from `row`: 'X' full, 'x' 3/4, 'o' 1/2, '.' rest.
  // The steps repeat `times` times.
  void steps(int row, int channel, uint8_t instrument, std::string_view pattern, int volume, int times = 1,
             uint8_t note = 0);

  // Space-separated tokens, each lasting `rowsPerToken` rows: a note such
  // as "A4", "C#5" or "Bb3", "-" to hold, "^" to release.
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
};

// "A4" -> the stored note number; 0 for anything else.
uint8_t parseNote(std::string_view token);

}  // namespace music
