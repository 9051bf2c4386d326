// The synthesiser's voices and the score notation the songs are written in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "music_measure.h"
#include "music_recorded.h"
#include "music_score.h"
#include "sf2_reader.h"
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

// The period of the steady part of a looped sample, in frames, to a
// fraction of a frame (a recording's period is seldom whole).
double loopPeriod(const XmSample& sample) {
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
    if (current > 0.85 && current >= previous && current >= next) {
      // Refined over many periods: the best lag near k periods, over k.
      const int k = std::max(1, std::min(16, length / 2 / lag));
      int best = k * lag;
      for (int l = k * lag - k; l <= k * lag + k; ++l)
        if (correlation(l) > correlation(best)) best = l;
      return static_cast<double>(best) / k;
    }
    previous = current;
    current = next;
  }
  return 0;
}

// Every pitched voice plays a C-4 at 261.6 Hz, within a few cents, however
// high or low its sample was made or recorded.
TEST(MusicSynth, PitchedVoicesAreInTune) {
  const char* pitched[] = {"bass", "pad", "lead", "flute", "chip"};
  for (const XmInstrument& instrument : music::makeInstruments()) {
    const XmSample& sample = instrument.samples.at(0);
    if (std::find_if(std::begin(pitched), std::end(pitched), [&](const char* n) { return sample.name == n; }) ==
        std::end(pitched))
      continue;
    ASSERT_NE(sample.loop, music::LoopKind::kNone) << sample.name;
    const double period = loopPeriod(sample);
    ASSERT_GT(period, 0) << sample.name;
    const double rate = 8363.0 * std::pow(2.0, (sample.relativeNote + sample.finetune / 128.0) / 12.0);
    const double cents = 1200 * std::log2(rate / period / 261.626);
    // Recordings are held to a player's intonation, synthesised voices closer.
    const bool recorded = sample.name == "pad" || sample.name == "flute";
    EXPECT_NEAR(cents, 0, recorded ? 10 : 5) << sample.name << " period " << period;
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
  EXPECT_EQ(module.patterns[1].at(2, 1).volume, 0);  // a released note is left to its own fade
  EXPECT_THROW(score.melody(0, 0, 1, "A4 Q9", 1, 64), std::invalid_argument);
}

// A note on a channel placed away from its instrument's own panning takes
// the place in the volume column and its level as Cxx; the melody's
// suffixes glide, sway and delay.
TEST(MusicScore, PlacesNotesAndReadsMelodySuffixes) {
  music::Score score(2, 1);
  score.setChannelPanning(0, 32);
  score.setInstrumentPanning({128});
  score.melody(0, 0, 1, "A4 C5/ D5~ - - E5<", 1, 40);
  const music::XmModule module = score.toModule("suffixes", {});
  const music::XmPattern& p = module.patterns.at(0);
  const struct {
    int row;
    music::XmCell cell;
  } cases[] = {
      {0, {58, 1, music::volumeColumnPanning(32), music::kFxSetVolume, 40}},
      {1, {61, 0, music::volumeColumn(40), music::kFxTonePorta, music::kGlide}},
      {2, {63, 1, music::volumeColumnPanning(32), music::kFxSetVolume, 40}},
      {3, {0, 0, 0, 0, 0}},
      {4, {0, 0, 0, music::kFxVibrato, music::kVibrato}},
      {5, {65, 1, music::volumeColumn(40), music::kFxExtended, music::kExNoteDelay | 3}},  // level before place
  };
  for (const auto& c : cases) {
    const music::XmCell& got = p.at(c.row, 0);
    EXPECT_EQ(got.note, c.cell.note) << c.row;
    EXPECT_EQ(got.instrument, c.cell.instrument) << c.row;
    EXPECT_EQ(got.volume, c.cell.volume) << c.row;
    EXPECT_EQ(got.effect, c.cell.effect) << c.row;
    EXPECT_EQ(got.param, c.cell.param) << c.row;
  }
  EXPECT_EQ(music::velocityOf(p.at(0, 0)), 40);
}

// The songs play their effects without touching the timeline the show
// follows (no speed, tempo, jump or break), place their notes from the
// volume column rather than with 8xx, and use a tracker's range of effects.
TEST(MusicSongs, UseEffectsThatKeepTheTimeline) {
  std::set<std::pair<int, int>> kinds;  // effect, and the Exx command
  for (const music::XmModule& module : {music::composePartOne(), music::composePartTwo()})
    for (const music::XmPattern& pattern : module.patterns)
      for (const music::XmCell& cell : pattern.cells) {
        EXPECT_TRUE(cell.effect != music::kFxSetSpeedTempo && cell.effect != music::kFxPositionJump &&
                    cell.effect != music::kFxPatternBreak && cell.effect != music::kFxSetPanning)
            << module.name << " effect " << int(cell.effect);
        if (cell.effect || cell.param)
          kinds.insert({cell.effect, cell.effect == music::kFxExtended ? cell.param >> 4 : 0});
        if (cell.note == music::kNoteOff) {
          EXPECT_EQ(cell.instrument, 0) << module.name;
          EXPECT_EQ(cell.volume, 0) << module.name;
        }
      }
  EXPECT_GE(kinds.size(), 8u);
}

// A kick with a click and a snare that dies away: the kick's first 20 ms
// carry real energy at 2-4 kHz, and the snare's last frames are silent.
TEST(MusicSynth, KickClicksAndSnareFadesOut) {
  const std::vector<XmInstrument> instruments = music::makeInstruments();
  const std::vector<int16_t>& kick = instruments.at(music::kKick - 1).samples.at(0).data;
  const int attack = static_cast<int>(0.02 * music::kSynthRate);
  double total = 0, band = 0;
  for (int i = 0; i < attack; ++i) total += double(kick[size_t(i)]) * kick[size_t(i)];
  for (double hz = 2000; hz <= 4000; hz += 50) {  // Goertzel at each 50 Hz bin of the 20 ms
    const double w = 2 * 3.14159265358979 * hz / music::kSynthRate;
    double s1 = 0, s2 = 0;
    for (int i = 0; i < attack; ++i) {
      const double s0 = kick[size_t(i)] + 2 * std::cos(w) * s1 - s2;
      s2 = s1, s1 = s0;
    }
    band += (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) * 2 / attack;
  }
  EXPECT_GT(10 * std::log10(band / total), -20.0);  // a kick of sine and thump alone: below -25
  const std::vector<int16_t>& snare = instruments.at(music::kSnare - 1).samples.at(0).data;
  int tail = 0;
  for (size_t i = snare.size() - 32; i < snare.size(); ++i) tail = std::max(tail, std::abs(int(snare[i])));
  EXPECT_LT(tail, 33);  // below -60 dBFS
  EXPECT_GT(snare.size(), static_cast<size_t>(0.3 * music::kSynthRate));
}

// The flute breathes: harmonics up to the fifth within 30 dB of the
// fundamental, noise between them, and an attack brighter than the
// sustained tone.
TEST(MusicSynth, FluteHasBreathAttackAndHarmonics) {
  const XmInstrument flute = music::makeRecordedFlute();
  const XmSample& sample = flute.samples.at(0);
  std::vector<double> wave(sample.data.begin(), sample.data.end());
  const double rate = 8363.0 * std::pow(2.0, (sample.relativeNote + sample.finetune / 128.0) / 12.0);
  const std::vector<double> steady(wave.begin() + sample.loopStart, wave.begin() + sample.loopStart + 2048);
  const music::VoiceSpectrum v = music::voiceSpectrum(steady, rate, 261.626);
  for (int k = 2; k <= 5; ++k) EXPECT_GE(v.harmonicDb[k], -30.5) << "harmonic " << k;
  EXPECT_GE(v.noiseShare, 0.001);
  // Brightness: the share of the signal's change from frame to frame.
  auto brightness = [&](size_t first, size_t count) {
    double change = 0, level = 0;
    for (size_t i = first + 1; i < first + count; ++i)
      change += (wave[i] - wave[i - 1]) * (wave[i] - wave[i - 1]), level += wave[i] * wave[i];
    return change / level;
  };
  const size_t attack = static_cast<size_t>(0.04 * music::kSynthRate);
  EXPECT_GT(brightness(0, attack), 1.2 * brightness(sample.loopStart, attack));
}

// Without its sound font the generator stops with the reason; the reader
// refuses what is not a sound font.
TEST(MusicSynth, SoundFontFaultsAreNamed) {
  const std::string dir = ::testing::TempDir();
  const std::string text = dir + "/not_a_font.sf2", truncated = dir + "/truncated.sf2";
  std::ofstream(text) << "hello";
  std::ofstream(truncated, std::ios::binary) << std::string("RIFF\x10\0\0\0sfbkLIST", 16);
  const struct {
    std::string path;
    const char* says;
  } cases[] = {{dir + "/missing.sf2", "cannot be read"},
               {text, "not a SoundFont 2 file"},
               {truncated, "missing or damaged"}};
  for (const auto& c : cases) {
    music::SoundFont font;
    std::string why;
    EXPECT_FALSE(font.load(c.path, &why)) << c.path;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

}  // namespace
