// The sound system on the virtual clock: modules load or are refused, the
// status follows the rows as they are heard, the end of the music is held,
// and the timer service calls the tick callback once per millisecond.
#include <gtest/gtest.h>
#include <xmp.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/start.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "music_fixtures.h"
#include "sections/sections.h"
#include "show/show.h"
#include "show/shutdown.h"
#include "sound/setup_dialog.h"
#include "sound/sound_render.h"
#include "sound/sound_system.h"
#include "xm_writer.h"

namespace fs = std::filesystem;

namespace {

// Drives SoundSystem in one headless process whose virtual clock the tests move forward with
// machine::idle(), so that timing can be checked to the millisecond. A global environment sets up
// the host before the first test, and the fixture starts the sound system and its device for each
// of its tests and shuts them down afterwards. Fixture tests write a module built in memory to a
// scratch file, load and play it, then poll the status as time passes or pull mixed frames
// directly. The plain tests after them cover loading, device setup, the tick callback and the
// watch for ended music, and start the system themselves.
class HeadlessMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    // The argument strings are static and writable because startHost takes them as a plain argv;
    // -1 is its answer when the program should carry on instead of exiting.
    static char program[] = "test_sound_system";
    static char headless[] = "--headless";
    static char* argv[] = {program, headless, nullptr};
    int argc = 2;
    char** args = argv;
    ASSERT_EQ(host::startHost(argc, args), -1);
  }
  void TearDown() override;
};
// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object and deletes it.
const auto* const kMachine = ::testing::AddGlobalTestEnvironment(new HeadlessMachine);

fs::path scratchDir() {
  // The lambda runs once, on the first call, so the directory is created on first use and every
  // later call returns the same path.
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kavro_sound_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Defined outside the class because it needs scratchDir(), which is declared after it.
void HeadlessMachine::TearDown() { fs::remove_all(scratchDir()); }

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::path path = scratchDir() / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path.string();
}

// Positions of a module whose every pattern has the given rows and no notes.
music::XmModule emptyModule(int positions, int rows) {
  music::XmModule module;
  module.channels = 2;
  for (int i = 0; i < positions; ++i) module.orders.push_back(0);
  module.patterns.push_back(music::XmPattern(rows, 2));
  return module;
}

void idleMs(int ms) {
  // One idle() call advances the virtual clock by one millisecond, so the loop count is the time
  // that passes.
  for (int i = 0; i < ms; ++i) machine::idle();
}

class SoundSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SoundSystem::start();
    SoundSystem::initDevice();
  }
  // Runs after a failed test as well, when either handle may still be null. Playback stops before
  // the song it plays is freed, and the device goes last.
  void TearDown() override {
    SoundSystem::stopSong(play);
    SoundSystem::freeSong(song);
    SoundSystem::shutdown();
  }
  void load(const music::XmModule& module, const std::string& name = "fixture.xm") {
    song = SoundSystem::loadSong(writeFile(name, music::writeXm(module)).c_str());
    // A fatal assertion in a helper returns only from the helper: the calling test goes on, with
    // song still null.
    ASSERT_NE(song, nullptr);
  }
  PlayStatus status() {
    PlayStatus s;
    SoundSystem::queryStatus(play, &s);
    return s;
  }
  SongHandle song = nullptr;
  PlayHandle play = nullptr;
};

TEST_F(SoundSystemTest, StatusChangesAtTheRowBoundariesSpeedAndTempoGive) {
  load(music::buildTempoFixture());
  // Start on a frame count that falls on a whole millisecond (441 frames
  // are 10 ms at 44.1 kHz), so every boundary lands exactly on one.
  while (machine::audioFramesHeard() % 441 != 0) machine::idle();
  play = SoundSystem::playSong(song, false);
  ASSERT_NE(play, nullptr);
  struct Change {
    int ms;
    uint32_t position, row;
  };
  std::vector<Change> seen;
  PlayStatus last = status();
  EXPECT_EQ(last.position, 0u);
  EXPECT_EQ(last.row, 0u);
  // The status is sampled after each millisecond and a change is stored with the time it was first
  // seen. The loop stops short of the fixture's full length, so the end of the music adds no
  // entry.
  for (int ms = 1; ms < music::kTempoFixtureLengthMs; ++ms) {
    machine::idle();
    PlayStatus now = status();
    if (now.position != last.position || now.row != last.row) seen.push_back({ms, now.position, now.row});
    last = now;
  }
  // Two positions of 16 rows give 32 row starts. The first, position 0 row 0, is the starting
  // state and not a change, which leaves 31.
  std::vector<Change> expected;
  for (uint32_t position = 0; position < 2; ++position)
    for (uint32_t row = 0; row < 16; ++row)
      if (position || row) expected.push_back({music::tempoFixtureRowStartMs(position, row), position, row});
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].ms, expected[i].ms) << "position " << expected[i].position << " row " << expected[i].row;
    EXPECT_EQ(seen[i].position, expected[i].position);
    EXPECT_EQ(seen[i].row, expected[i].row);
  }
}

TEST_F(SoundSystemTest, MixedFramesAreTheTicksWhateverTheBlockSize) {
  music::XmModule module = music::buildTempoFixture();
  std::vector<uint8_t> bytes = music::writeXm(module);
  // The ticks as libxmp gives them, back to back.
  std::vector<int16_t> expected;
  xmp_context reference = xmp_create_context();
  ASSERT_EQ(xmp_load_module_from_memory(reference, bytes.data(), long(bytes.size())), 0);
  ASSERT_EQ(xmp_start_player(reference, 44100, 0), 0);
  for (int tick = 0; tick < 120; ++tick) {
    ASSERT_EQ(xmp_play_frame(reference), 0);
    xmp_frame_info info;
    xmp_get_frame_info(reference, &info);
    const int16_t* samples = static_cast<const int16_t*>(info.buffer);
    // buffer_size counts bytes, so half of it is the number of 16-bit values, left and right
    // together.
    expected.insert(expected.end(), samples, samples + info.buffer_size / 2);
  }
  xmp_end_player(reference);
  xmp_release_module(reference);
  xmp_free_context(reference);

  load(module);
  play = SoundSystem::playSong(song, false);
  std::vector<int16_t> mixed(expected.size());
  // The sizes are used in turn so that block edges fall at many places within a tick. 882 frames
  // are 20 ms at 44.1 kHz, while 1 and 5 are far shorter than that and 2048 is longer.
  const int blocks[] = {1, 37, 882, 1000, 5, 2048};
  size_t done = 0;
  for (int i = 0; done < mixed.size(); ++i) {
    // The vector holds two values per frame, hence the halving here and the doubling below. The
    // minimum cuts the last block to what is left, so the loop ends exactly at the end of the
    // buffer.
    int frames = std::min<int>(blocks[i % 6], int((mixed.size() - done) / 2));
    renderSoundFrames(mixed.data() + done, frames, nullptr);
    done += size_t(frames) * 2;
  }
  EXPECT_TRUE(mixed == expected) << "a frame was lost or repeated at a block or tick edge";
}

TEST_F(SoundSystemTest, TheEndIsHeldAndSilent) {
  load(music::buildTempoFixture());
  play = SoundSystem::playSong(song, false);
  // Stops 20 ms before the end, while the last row is still playing.
  idleMs(music::kTempoFixtureLengthMs - 20);
  PlayStatus before = status();
  EXPECT_EQ(before.position, 1u);
  EXPECT_EQ(before.row, 15u);
  EXPECT_EQ(before.loopCount, 0u);
  // Still playing: the tone of the last row is mixed.
  std::vector<int16_t> frames(2 * 256);
  renderSoundFrames(frames.data(), 256, nullptr);
  bool sounding = false;
  for (int16_t v : frames) sounding |= v != 0;
  EXPECT_TRUE(sounding);

  // From 20 ms before the end, this leads to 480 ms after it.
  idleMs(500);  // past the end: libxmp has wrapped to the start by now
  PlayStatus after = status();
  EXPECT_EQ(after.position, 1u) << "the status stays where the music ended";
  EXPECT_EQ(after.row, 15u);
  EXPECT_EQ(after.loopCount, 1u);
  renderSoundFrames(frames.data(), 256, nullptr);
  for (int16_t v : frames) ASSERT_EQ(v, 0) << "the wrapped start must not be heard";
}

TEST_F(SoundSystemTest, StoppedSongIsSilentAndKeepsItsLastStatus) {
  load(music::buildTempoFixture());
  play = SoundSystem::playSong(song, false);
  idleMs(500);
  PlayStatus playing = status();
  SoundSystem::stopSong(play);
  idleMs(500);
  PlayStatus stopped = status();
  EXPECT_EQ(stopped.position, playing.position);
  EXPECT_EQ(stopped.row, playing.row);
  std::vector<int16_t> frames(2 * 512);
  renderSoundFrames(frames.data(), 512, nullptr);
  for (int16_t v : frames) ASSERT_EQ(v, 0);
  // The song is already stopped, so TearDown gets a null handle instead of this one.
  play = nullptr;
}

TEST_F(SoundSystemTest, SecondSongStartsAtItsOwnBeginning) {
  load(music::buildTempoFixture());
  play = SoundSystem::playSong(song, false);
  idleMs(1500);
  EXPECT_EQ(status().position, 1u);
  SoundSystem::stopSong(play);
  SoundSystem::freeSong(song);
  // Cleared so that TearDown cannot free the first song a second time if the test ends before the
  // next load.
  song = nullptr;
  // A failed second load leaves the show a null handle: it must not see
  // the first song's position.
  PlayStatus none;
  SoundSystem::queryStatus(nullptr, &none);
  EXPECT_EQ(none.position, 0u);
  EXPECT_EQ(none.row, 0u);
  load(emptyModule(3, 64), "second.xm");
  play = SoundSystem::playSong(song, false);
  PlayStatus first = status();
  EXPECT_EQ(first.position, 0u);
  EXPECT_EQ(first.row, 0u);
  // The 10 ms beyond the row boundary keep the check clear of the exact moment of change, as
  // playback did not start on an aligned frame count here.
  idleMs(130);  // 64 rows of 120 ms: row 1 after 120 ms
  EXPECT_EQ(status().row, 1u);
}

TEST(SoundSystemLoad, DamagedModulesAreRefusedSilently) {
  std::vector<uint8_t> good = music::writeXm(music::buildTempoFixture());
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + long(keep)); };
  std::vector<uint8_t> garbage(4000);
  // A fixed formula, so the bytes are the same in every run: 11, 48, 85 and so on, modulo 256.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> badPatternSize = good;
  // In an XM file the first pattern header starts at byte 336, after 60 bytes of identification
  // and a 276-byte header. Bytes 7 and 8 of the pattern header hold the packed size, low byte
  // first, so two 0xFF bytes make 65535.
  badPatternSize[336 + 7] = 0xFF;  // first pattern claims 65 KB of packed rows
  badPatternSize[336 + 8] = 0xFF;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"not a module", garbage},
      {"cut inside the header", cut(50)},
      {"cut after the header", cut(336)},
      {"cut inside the patterns", cut(400)},
      {"last sample byte missing", cut(good.size() - 1)},
      {"pattern larger than the file", badPatternSize},
  };
  SoundSystem::start();
  for (const Case& c : cases) {
    std::string path = writeFile("damaged.xm", c.bytes);
    // Both streams are captured around the load alone, so any text printed by the loader or the
    // library beneath it fails the case.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    SongHandle song = SoundSystem::loadSong(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(song, nullptr) << c.what;
    EXPECT_EQ(out + err, "") << c.what;
    SoundSystem::freeSong(song);
  }
  EXPECT_EQ(SoundSystem::loadSong((scratchDir() / "missing.xm").c_str()), nullptr);
  EXPECT_EQ(SoundSystem::loadSong(scratchDir().c_str()), nullptr) << "a directory";
  SongHandle whole = SoundSystem::loadSong(writeFile("whole.xm", good).c_str());
  EXPECT_NE(whole, nullptr);
  SoundSystem::freeSong(whole);
}

TEST(SoundSystemLoad, ShortShowModuleIsNamedOnStandardError) {
  SoundSystem::start();
  // The requirements have to be registered before loading, because the warning is expected from
  // loadSong itself.
  SoundSystem::expectPositions(kShowNeeds, int(std::size(kShowNeeds)));
  struct Case {
    const char* name;
    int positions;
    const char* warning;  // nullptr: no warning
  };
  // Each show module is tried below its limit and exactly at it: 6 positions satisfy a need of 6.
  // A name the show does not list gets no warning, even with a single position.
  const Case cases[] = {
      {"kvpart1.xm", 4, "kvpart1.xm has 4 order positions, the show needs 6"},
      {"kvpart1.xm", 6, nullptr},
      {"kvpart2.xm", 14, "kvpart2.xm has 14 order positions, the show needs 15"},
      {"kvpart2.xm", 15, nullptr},
      {"other.xm", 1, nullptr},
  };
  for (const Case& c : cases) {
    // The file name must stay as the show knows it, so the position count goes into the directory
    // name to keep the cases apart.
    fs::path dir = scratchDir() / std::to_string(c.positions);
    fs::create_directories(dir);
    std::string path = (dir / c.name).string();
    ASSERT_TRUE(music::saveXm(emptyModule(c.positions, 4), path));
    testing::internal::CaptureStderr();
    SongHandle song = SoundSystem::loadSong(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(song, nullptr) << c.name;
    SoundSystem::freeSong(song);
    if (c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      EXPECT_NE(err.find("Esc"), std::string::npos) << err;
      // Exactly one newline means the whole warning, Esc hint included, fits on one line.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "") << c.name << " " << c.positions;
    }
  }
}

TEST(SoundSystemDevice, InfoNamesTheOutputAndTheRateChosen) {
  SoundSystem::start();
  SoundSystem::initDevice();
  SoundDeviceInfo info = SoundSystem::deviceInfo();
  EXPECT_STREQ(info.cardName, "no sound, 44100 Hz");
  EXPECT_EQ(info.port, 0u);
  EXPECT_EQ(info.irq, 0u);
  EXPECT_EQ(info.dma, 0u);
  SoundSystem::shutdown();

  // /S: Tab to the rates, up twice to 22050, Enter.
  SoundSystem::start();
  // Each value packs a scan code in the high byte and a character in the low byte: 0x0F09 becomes
  // scan code 0x0F with character 0x09. The keys are queued before the dialog runs, as nobody
  // types during it.
  for (uint16_t key : {0x0F09, 0x4800, 0x4800, 0x1C0D}) machine::keyPressed(uint8_t(key >> 8), uint8_t(key));
  EXPECT_TRUE(SoundSystem::runSetupDialog());
  uint8_t* page = machine::flatPointer(machine::kTextPageAddress, 80 * 25 * 2);
  ASSERT_NE(page, nullptr);
  // A text cell is two bytes, the character and then its attribute; 0x07 is the usual light grey
  // on black.
  for (int i = 0; i < 80 * 25; ++i) {
    ASSERT_EQ(page[2 * i], ' ') << "the page is left blank, cell " << i;
    ASSERT_EQ(page[2 * i + 1], 0x07);
  }
  SoundSystem::initDevice();
  EXPECT_STREQ(SoundSystem::deviceInfo().cardName, "no sound, 22050 Hz");
  SoundSystem::shutdown();

  // Unattended, with no key typed: the dialog keeps what there was.
  SoundSystem::start();
  EXPECT_FALSE(SoundSystem::runSetupDialog());
  SoundSystem::initDevice();
  // The 22050 Hz chosen before the last shutdown is not carried over: a new start() goes back to
  // 44100 Hz.
  EXPECT_STREQ(SoundSystem::deviceInfo().cardName, "no sound, 44100 Hz");
  SoundSystem::shutdown();
}

int ticks = 0;
void countTick() { ++ticks; }

TEST(SoundSystemTimer, TickCallbackRunsOncePerMillisecondUntilRemoved) {
  SoundSystem::start();
  ticks = 0;
  // The rate is in thousandths of a hertz: 1000000 is 1000 calls a second, so 250 ms bring 250
  // ticks.
  ASSERT_TRUE(SoundSystem::installTickCallback(1000000, false, countTick, nullptr, nullptr));
  idleMs(250);
  EXPECT_EQ(ticks, 250);
  SoundSystem::removeTickCallbacks();
  idleMs(50);
  EXPECT_EQ(ticks, 250);
  // Other rates are divided from the millisecond service.
  ASSERT_TRUE(SoundSystem::installTickCallback(250000, false, countTick, nullptr, nullptr));
  idleMs(100);
  // 250000 is 250 calls a second, one every 4 ms, so 100 ms add 25 to the 250 already counted.
  EXPECT_EQ(ticks, 275);
  SoundSystem::shutdown();
  idleMs(50);
  EXPECT_EQ(ticks, 275) << "shutdown releases the timer too";
}

TEST(SoundSystemWatch, UnattendedShowWaitingPastTheEndIsEnded) {
  // In this style the child starts the test binary afresh and runs this test again up to the
  // statement, rather than continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Not the scratch directory: the child process that runs the statement
  // would make one of its own and never remove it.
  fs::path dir = fs::temp_directory_path() / ("kavro_sound_watch_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string path = (dir / "kvpart1.xm").string();
  ASSERT_TRUE(music::saveXm(emptyModule(2, 4), path));
  EXPECT_EXIT(
      {
        SoundSystem::start();
        SoundSystem::initDevice();
        // The show's own handles, so the panic path releases them.
        currentSong = SoundSystem::loadSong(path.c_str());
        currentPlay = SoundSystem::playSong(currentSong, false);
        PlayHandle play = currentPlay;
        PlayStatus status;
        // 8 rows of 120 ms, then one second of waiting for position 5.
        for (int ms = 0; ms < 5000; ++ms) {
          machine::idle();
          SoundSystem::queryStatus(play, &status);
          // The music lasts 960 ms and the watch waits about a second more, so the exit is due
          // near 1960 ms, well inside the 5000 ms loop. If it never came, the exit with 0 below
          // would fail the test.
          if (SoundSystem::watchForEnd()) panicShutdown();
        }
        std::exit(0);  // not reached
      },
      testing::ExitedWithCode(1), "kvpart1.xm ended at position 1, row 3");
  fs::remove_all(dir);
}

TEST(SoundSystemWatch, EndedMusicIsLeftAloneForASecond) {
  SoundSystem::start();
  SoundSystem::initDevice();
  SongHandle song = SoundSystem::loadSong(writeFile("short.xm", music::writeXm(emptyModule(1, 4))).c_str());
  PlayHandle play = SoundSystem::playSong(song, false);
  PlayStatus status;
  for (int ms = 0; ms < 480 + 990; ++ms) {  // 4 rows, then just under a second
    machine::idle();
    SoundSystem::queryStatus(play, &status);
  }
  // In 1470 ms a song of 480 ms could run through three times, so a count of 1 also shows that the
  // end was counted once and then held.
  EXPECT_EQ(status.loopCount, 1u);
  SoundSystem::stopSong(play);
  SoundSystem::freeSong(song);
  SoundSystem::shutdown();
}

}  // namespace
