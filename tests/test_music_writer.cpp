// The XM writer, checked through two independent players: libxmp plays the
// timing, libopenmpt reads the pattern cells back.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "music_fixtures.h"
#include "xm_writer.h"

namespace {

using music::XmModule;

// Owns one libxmp context for its lifetime. A failed load leaves `loaded` false instead of
// throwing, so callers check it before they play or inspect the module.
struct XmpPlayer {
  explicit XmpPlayer(const std::vector<uint8_t>& bytes) : context(xmp_create_context()) {
    loaded = xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())) == 0;
  }
  ~XmpPlayer() {
    // Only a successful load leaves a module to release, and that must come before the context
    // holding it is freed.
    if (loaded) xmp_release_module(context);
    xmp_free_context(context);
  }
  xmp_context context;
  bool loaded = false;
};

// Start of every (position, row) in milliseconds, as libxmp plays it.
std::map<std::pair<int, int>, double> rowStarts(const std::vector<uint8_t>& bytes) {
  // Keyed by position and row, with an extra {-1, -1} entry for the total length. A module that
  // fails to load gives an empty map, so the caller's size check fails too.
  std::map<std::pair<int, int>, double> starts;
  XmpPlayer player(bytes);
  EXPECT_TRUE(player.loaded);
  if (!player.loaded) return starts;
  xmp_start_player(player.context, 44100, 0);
  double elapsedMs = 0;
  // The cap bounds the run should the player never report an end or a loop.
  for (int tick = 0; tick < 100000; ++tick) {
    if (xmp_play_frame(player.context) != 0) break;
    xmp_frame_info info;
    xmp_get_frame_info(player.context, &info);
    // The first frame of a second pass is dropped before it is timed, so the total covers a single
    // pass.
    if (info.loop_count > 0) break;
    // A row lasts several ticks, but emplace keeps the first entry for a key. The time is stored
    // before this tick's length is added, so it marks the row's start.
    starts.emplace(std::make_pair(info.pos, info.row), elapsedMs);
    // libxmp gives frame_time in microseconds.
    elapsedMs += info.frame_time / 1000.0;
  }
  starts.emplace(std::make_pair(-1, -1), elapsedMs);  // the end
  xmp_end_player(player.context);
  return starts;
}

TEST(MusicWriter, TempoFixtureRowsStartWhenItsTableSays) {
  const auto starts = rowStarts(music::writeXm(music::buildTempoFixture()));
  // Two positions of 16 rows make 32 entries, and the end marker makes 33.
  ASSERT_EQ(starts.size(), 33u);
  for (int position = 0; position < 2; ++position)
    for (int row = 0; row < 16; ++row) {
      auto found = starts.find({position, row});
      ASSERT_NE(found, starts.end()) << position << ":" << row;
      EXPECT_NEAR(found->second, music::tempoFixtureRowStartMs(position, row), 1.0) << position << ":" << row;
    }
  EXPECT_NEAR(starts.at({-1, -1}), music::kTempoFixtureLengthMs, 1.0);
}

std::string openmptCell(openmpt_module* module, int pattern, int row, int channel) {
  const char* text = openmpt_module_format_pattern_row_channel(module, pattern, row, channel, 0, 1);
  // The text is copied into the string before libopenmpt's buffer is freed.
  std::string result = text ? text : "";
  openmpt_free_string(text);
  return result;
}

TEST(MusicWriter, CellsAndSamplesReadBackInOtherPlayers) {
  XmModule module = music::buildTempoFixture();
  music::XmPattern& pattern = module.patterns[1];
  pattern.at(5, 0) = {music::kNoteOff, 0, 0, 0, 0};                                  // note only
  pattern.at(6, 1) = {61, 1, music::volumeColumn(32), music::kFxVolumeSlide, 0x0F};  // all five
  pattern.at(7, 1) = {0, 0, music::volumeColumn(64), 0, 0};                          // volume only
  pattern.at(9, 0) = {0, 0, 0, music::kFxArpeggio, 0x37};                            // effect 0 with a value
  music::XmSample& sample = module.instruments[0].samples[0];
  // In 16 bits the step from 32767 to -32768 is -65535, which wraps to 1; the reader's sum must
  // wrap back the same way.
  sample.data = {0, 32767, -32768, 1, -1, 12345};  // deltas that wrap around
  sample.loopStart = 1;
  sample.loopLength = 5;
  sample.loop = music::LoopKind::kPingPong;
  const std::vector<uint8_t> bytes = music::writeXm(module);

  openmpt_module* reader = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(openmpt_module_get_num_orders(reader), 2);
  EXPECT_EQ(openmpt_module_get_num_channels(reader), 2);
  // libopenmpt names octaves one higher than FastTracker and shows the
  // volume column in hex.
  EXPECT_EQ(openmptCell(reader, 1, 5, 0), "=== .. .. ...");
  // Note 61 is C-5 when 1 is C-0, hence C-6 here, and volume 32 reads as 20.
  EXPECT_EQ(openmptCell(reader, 1, 6, 1), "C-6 01v20 A0F");
  EXPECT_EQ(openmptCell(reader, 1, 7, 1), "... ..v40 ...");
  EXPECT_EQ(openmptCell(reader, 1, 9, 0), "... .. .. 037");
  // This cell and the next come from the fixture untouched: F96 sets tempo 150, while F03, being
  // below 20 hex, sets speed 3.
  EXPECT_EQ(openmptCell(reader, 1, 0, 1), "... .. .. F96");
  EXPECT_EQ(openmptCell(reader, 0, 8, 1), "... .. .. F03");
  openmpt_module_destroy(reader);

  XmpPlayer player(bytes);
  ASSERT_TRUE(player.loaded);
  xmp_module_info info;
  xmp_get_module_info(player.context, &info);
  // Fatal on failure, because the lines below index the first sample.
  ASSERT_EQ(info.mod->smp, 1);
  const xmp_sample& loaded = info.mod->xxs[0];
  EXPECT_TRUE(loaded.flg & XMP_SAMPLE_16BIT);
  EXPECT_TRUE(loaded.flg & XMP_SAMPLE_LOOP_BIDIR);
  EXPECT_EQ(loaded.len, 6);
  EXPECT_EQ(loaded.lps, 1);
  // The loop end is exclusive: start 1 plus length 5 gives 6, the full sample length.
  EXPECT_EQ(loaded.lpe, 6);
  std::vector<int16_t> data(6);
  // Six 16-bit frames take 12 bytes.
  std::memcpy(data.data(), loaded.data, 12);
  EXPECT_EQ(data, sample.data);
}

TEST(MusicWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(XmModule&);
  };
  const Case cases[] = {
      {"odd channel count", [](XmModule& m) { m.channels = 3; }},
      {"no orders", [](XmModule& m) { m.orders.clear(); }},
      {"order past the patterns", [](XmModule& m) { m.orders.push_back(7); }},
      {"pattern of 257 rows", [](XmModule& m) { m.patterns[0] = music::XmPattern(257, 2); }},
      {"pattern of another width", [](XmModule& m) { m.patterns[0] = music::XmPattern(16, 4); }},
      {"missing instrument", [](XmModule& m) { m.patterns[0].at(0, 0).instrument = 2; }},
      {"note past key-off", [](XmModule& m) { m.patterns[0].at(0, 0).note = 98; }},
      {"loop past the data", [](XmModule& m) { m.instruments[0].samples[0].loopLength = 65; }},
      {"envelope ticks falling",
       [](XmModule& m) {
         m.instruments[0].volumeEnvelope.points = {{10, 64}, {5, 0}};
       }},
      {"sustain past the points",
       [](XmModule& m) {
         m.instruments[0].volumeEnvelope.points = {{0, 64}};
         m.instruments[0].volumeEnvelope.sustain = true;
         m.instruments[0].volumeEnvelope.sustainPoint = 1;
       }},
      {"speed 0", [](XmModule& m) { m.defaultSpeed = 0; }},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps one case's damage from causing the next one's throw.
    XmModule module = music::buildTempoFixture();
    c.spoil(module);
    EXPECT_THROW(music::writeXm(module), std::invalid_argument) << c.what;
  }
}

TEST(MusicWriter, SameModuleSameBytes) {
  // Building the module twice also catches differences that arise in the fixture, not just in the
  // writer.
  EXPECT_EQ(music::writeXm(music::buildTempoFixture()), music::writeXm(music::buildTempoFixture()));
}

}  // namespace
