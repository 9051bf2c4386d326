// The synthesiser's voices and the score notation the songs are written in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "music_score.h"
#include "music_songs.h"
#include "music_synth.h"

namespace {

using music::XmInstrument;
using music::XmSample;

// A loop that ends far from where it starts clicks on every pass.
TEST(MusicSynth, LoopsJoinWithoutAStep) {
  for (const XmInstrument& instrument : music::makeInstruments()) {
    for (const XmSample& sample : instrument.samples) {
      if (sample.loop == music::LoopKind::kNone) continue;
      const size_t start = sample.loopStart, end = start + sample.loopLength;
      ASSERT_LE(end, sample.data.size()) << sample.name;
      int largestStep = 0;
      for (size_t i = start + 1; i < end; ++i)
        largestStep = std::max(largestStep, std::abs(sample.data[i] - sample.data[i - 1]));
      EXPECT_LE(std::abs(sample.data[start] - sample.data[end - 1]), largestStep) << sample.name;
    }
  }
}

// The period of the steady part of a looped sample.
int loopPeriod(const XmSample& sample) {
  const int start = static_cast<int>(sample.loopStart), length = static_cast<int>(sample.loopLength);
  auto at = [&](int i) { return static_cast<double>(sample.data[static_cast<size_t>(start + i % length)]); };
  double energy = 0;
  for (int i = 0; i < length; ++i) energy += at(i) * at(i);
  auto correlation = [&](int lag) {
    double sum = 0;
    for (int i = 0; i < length; ++i) sum += at(i) * at(i + lag);
    return sum / energy;
  };
  // The first peak of the autocorrelation that comes close to 1.
  double previous = correlation(15), current = correlation(16);
  for (int lag = 16; lag <= 2048; ++lag) {
    const double next = correlation(lag + 1);
    if (current > 0.85 && current >= previous && current >= next) return lag;
    previous = current;
    current = next;
  }
  return 0;
}

// Every pitched voice plays a C-4 at 261.6 Hz, within a few cents, however
// high or low its sample was made.
TEST(MusicSynth, PitchedVoicesAreInTune) {
  const char* pitched[] = {"bass", "pad", "lead", "flute", "chip"};
  for (const XmInstrument& instrument : music::makeInstruments()) {
    const XmSample& sample = instrument.samples.at(0);
    if (std::find_if(std::begin(pitched), std::end(pitched), [&](const char* n) { return sample.name == n; }) ==
        std::end(pitched))
      continue;
    ASSERT_NE(sample.loop, music::LoopKind::kNone) << sample.name;
    const int period = loopPeriod(sample);
    ASSERT_GT(period, 0) << sample.name;
    const double rate = 8363.0 * std::pow(2.0, (sample.relativeNote + sample.finetune / 128.0) / 12.0);
    const double cents = 1200 * std::log2(rate / period / 261.626);
    EXPECT_NEAR(cents, 0, 5) << sample.name << " period " << period;
  }
}

TEST(MusicScore, ReadsNoteNames) {
  const struct {
    const char* token;
    int note;
  } cases[] = {{"C0", 1}, {"A4", 58}, {"C#5", 62}, {"Bb3", 47}, {"B7", 96}, {"Cb0", 0},
               {"H4", 0}, {"A", 0},   {"A8", 0},   {"A#", 0},   {"A45", 0}};
  for (const auto& c : cases) EXPECT_EQ(music::parseNote(c.token), c.note) << c.token;
}

TEST(MusicScore, EchoAndFadeCarryAcrossPatterns) {
  music::Score score(2, 2);
  score.melody(60, 0, 1, "A4 ^", 2, 60);
  score.echo(0, 1, 3, 0.5, 0, score.rows());
  score.fade(62, 70, 1.0, 0.5, {1});
  const music::XmModule module = score.toModule("echo", {});
  ASSERT_EQ(module.patterns.size(), 2u);
  EXPECT_EQ(module.patterns[0].at(63, 1).note, 58);
  EXPECT_EQ(module.patterns[0].at(63, 1).volume, music::volumeColumn(28));  // 30 faded a little
  EXPECT_EQ(module.patterns[1].at(1, 1).note, music::kNoteOff);
  EXPECT_EQ(module.patterns[1].at(4, 1).volume, music::volumeColumn(17));  // the released note fades on
  EXPECT_THROW(score.melody(0, 0, 1, "A4 Q9", 1, 64), std::invalid_argument);
}

// The songs keep to effects every player treats alike: arpeggio, panning
// and the volume column's set volume.
TEST(MusicSongs, UseOnlyPlainEffects) {
  for (const music::XmModule& module : {music::composePartOne(), music::composePartTwo()})
    for (const music::XmPattern& pattern : module.patterns)
      for (const music::XmCell& cell : pattern.cells) {
        EXPECT_TRUE(cell.effect == music::kFxArpeggio || cell.effect == music::kFxSetPanning) << module.name;
        EXPECT_TRUE(cell.volume == 0 || (cell.volume >= 0x10 && cell.volume <= 0x50)) << module.name;
        if (cell.note == music::kNoteOff) {
          EXPECT_EQ(cell.instrument, 0) << module.name;
        }
      }
}

}  // namespace
