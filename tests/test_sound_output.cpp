// On the real clock the music keeps time whatever the audio output: with
// audio turned off, with a device that plays nothing, and with an audio
// driver that cannot be had. Each runs in a child process of its own, since
// the host is set up once per process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "host/options.h"
#include "host/start.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "music_fixtures.h"
#include "sound/sound_system.h"
#include "xm_writer.h"

namespace {

// Plays the tempo fixture for 1.5 s of the real clock and checks where it
// is; exits 0 when the status is within a row of where the clock says.
[[noreturn]] void playInTime(const char* option, const char* driver, const char* cardPrefix) {
  if (driver) setenv("SDL_AUDIODRIVER", driver, 1);
  static char program[] = "test_sound_output";
  static char optionText[32];
  std::snprintf(optionText, sizeof optionText, "%s", option ? option : "");
  char* argv[] = {program, optionText, nullptr};
  int argc = option ? 2 : 1;
  char** args = argv;
  // No window and no terminal, but the real clock: not the headless run
  // that a program without either would choose.
  host::hostOptions().display = host::DisplayChoice::kNone;
  if (host::startHost(argc, args) != -1) std::_Exit(4);

  std::string path =
      (std::filesystem::temp_directory_path() / ("kavro_sound_output_" + std::to_string(getpid()) + ".xm")).string();
  if (!music::saveXm(music::buildTempoFixture(), path)) std::_Exit(5);
  SoundSystem::start();
  SoundSystem::initDevice();
  const char* card = SoundSystem::deviceInfo().cardName;
  if (std::strncmp(card, cardPrefix, std::strlen(cardPrefix)) != 0) {
    std::fprintf(stderr, "card name '%s', expected it to start '%s'\n", card, cardPrefix);
    std::_Exit(6);
  }
  SongHandle song = SoundSystem::loadSong(path.c_str());
  std::filesystem::remove(path);  // loaded whole: the file is no longer needed
  PlayHandle play = SoundSystem::playSong(song, false);
  uint64_t start = machine::hostMicroseconds();
  const uint64_t kPlayMs = 1500;  // position 1, row 1 begins at 1490 ms
  while (machine::hostMicroseconds() - start < kPlayMs * 1000) machine::idle();
  PlayStatus status;
  SoundSystem::queryStatus(play, &status);
  uint64_t elapsedMs = (machine::hostMicroseconds() - start) / 1000;
  // Where the status may be: a row behind (device latency, a slow
  // machine), but never ahead of the clock.
  auto rowStart = [](uint32_t position, uint32_t row) {
    return music::tempoFixtureRowStartMs(int(position), int(row));
  };
  int at = rowStart(status.position, status.row);
  bool ok = status.position < 2 && status.row < 16 && at <= int(elapsedMs) && int(elapsedMs) - at < 250;
  std::fprintf(stderr, "%s: position %u row %u (starts %d ms) after %llu ms\n", card, status.position, status.row, at,
               static_cast<unsigned long long>(elapsedMs));
  SoundSystem::stopSong(play);
  SoundSystem::freeSong(song);
  SoundSystem::shutdown();
  std::fflush(stderr);
  machine::exitProgram(ok ? 0 : 1);
}

TEST(SoundOutput, MusicKeepsTimeWithoutAudio) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(playInTime("--no-audio", nullptr, "no sound, 44100 Hz"), testing::ExitedWithCode(0), "");
}

TEST(SoundOutput, MusicKeepsTimeOnADeviceThatPlaysNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(playInTime(nullptr, "dummy", "SDL: "), testing::ExitedWithCode(0), "");
}

TEST(SoundOutput, MusicKeepsTimeWhenTheDriverIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(playInTime(nullptr, "no-such-driver", "no sound, 44100 Hz"), testing::ExitedWithCode(0), "");
}

}  // namespace
