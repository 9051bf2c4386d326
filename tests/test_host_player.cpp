// The player: moments of the show, its timeline and keys; the show begun
// anywhere against the unbroken frame log, the refusals, a clip, the
// closing screen at a recording's end, the listening options.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/player.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;
using host::PlayerCommand;
using host::ShowMoment;

TEST(ShowMoment, TimesAndMusicMomentsAndWhatIsNeither) {
  struct Case {
    const char* text;
    bool ok;
    bool music = false;
    uint64_t ms = 0;
    int module = 0, order = 0, row = 0;
  };
  const Case cases[] = {
      {"1:23.4", true, false, 83400, 0, 0, 0}, {"83.4", true, false, 83400, 0, 0, 0},
      {"83400ms", true, false, 83400, 0, 0, 0}, {"0", true, false, 0, 0, 0, 0},
      {"1:02:03.5", true, false, 3723500, 0, 0, 0}, {"2:05", true, false, 125000, 0, 0, 0},
      {"0.125", true, false, 125, 0, 0, 0},       {"2/6.0", true, true, 0, 2, 6, 0},
      {"1/3", true, true, 0, 1, 3, 0},            {"2/13.32", true, true, 0, 2, 13, 32},
      {"", false}, {"abc", false}, {"1:75", false}, {"-5", false}, {"1.2345", false}, {"12.", false},
      {"83.4ms", false}, {"3/1.0", false}, {"0/1.0", false}, {"2/x", false}, {"2/6.", false}, {"1::2", false},
  };
  for (const Case& c : cases) {
    ShowMoment moment;
    std::string why;
    bool ok = host::parseShowMoment(c.text, &moment, &why);
    EXPECT_EQ(ok, c.ok) << c.text << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
    if (!ok || !c.ok) continue;
    EXPECT_EQ(moment.music, c.music) << c.text;
    if (c.music) {
      EXPECT_EQ(moment.module, c.module) << c.text;
      EXPECT_EQ(moment.order, c.order) << c.text;
      EXPECT_EQ(moment.row, c.row) << c.text;
    } else {
      EXPECT_EQ(moment.ms, c.ms) << c.text;
    }
  }
}

// A small show: the first picture, module 1 at orders 0 to 2, then module 2
// from order 0 again; stages at module 1 order 0 and 2, module 2 order 0 and 1.
host::ShowTimeline smallTimeline() {
  static const host::ShowStage stages[] = {
      {"first", 1, 1, -1}, {"a", 1, 1, 0}, {"b", 1, 1, 2}, {"c", 2, 2, 0}, {"d", 2, 2, 1}};
  host::setShowStages(stages, 5);
  host::ShowTimeline timeline;
  const int frames[][3] = {{0, 0, 0},     {4000, 0, 0},  {5000, 0, 40}, {6000, 1, 0}, {7000, 2, 0},
                           {8000, 2, 30}, {9000, 0, 5},  {10000, 1, 0}, {11000, 1, 8}};
  for (const auto& f : frames) timeline.addFrame(uint64_t(f[0]), f[1], f[2]);
  timeline.finish(12000);
  return timeline;
}

TEST(ShowTimeline, StagesModulesAndMoments) {
  host::ShowTimeline timeline = smallTimeline();
  EXPECT_EQ(timeline.stageStarts(), (std::vector<uint64_t>{0, 4000, 7000, 9000, 10000}));
  EXPECT_EQ(timeline.stageAt(8500), 2);
  EXPECT_EQ(timeline.musicAt(9500).module, 2);
  struct Case {
    const char* text;
    bool ok;
    uint64_t ms;
  };
  // A music moment is the first picture that shows it (the first picture
  // of all comes before the music); the module counts the order going back.
  const Case cases[] = {{"1/0.0", true, 4000},   {"1/0.20", true, 5000}, {"1/2.10", true, 8000},  {"2/0.0", true, 9000},
                        {"2/1.4", true, 11000}, {"1/3.0", false, 0},  {"2/2.0", false, 0},     {"12", true, 12000},
                        {"12.001", false, 0}};
  for (const Case& c : cases) {
    ShowMoment moment;
    ASSERT_TRUE(host::parseShowMoment(c.text, &moment, nullptr)) << c.text;
    uint64_t ms = 0;
    std::string why;
    EXPECT_EQ(timeline.resolve(moment, &ms, &why), c.ok) << c.text << ": " << why;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
    }
  }
}

TEST(Player, SeeksAreClampedAndAddUpStagesGoBackToTheirOwnStartFirst) {
  host::Player p;
  p.timeline = smallTimeline();
  p.request(PlayerCommand::kSeekBy, -5000, 3000);
  EXPECT_TRUE(p.seekOwed);
  EXPECT_EQ(p.seekTarget, 0u);
  p.request(PlayerCommand::kSeekBy, 5000, 3000);  // from the owed target, not the screen's time
  EXPECT_EQ(p.seekTarget, 5000u);
  p.request(PlayerCommand::kSeekBy, 50000, 3000);
  EXPECT_EQ(p.seekTarget, 12000u);
  p.seekOwed = false;
  p.request(PlayerCommand::kStageBy, -1, 8500);  // well into stage b: its own start
  EXPECT_EQ(p.seekTarget, 7000u);
  p.seekOwed = false;
  p.request(PlayerCommand::kStageBy, -1, 7200);  // just after its start: the one before
  EXPECT_EQ(p.seekTarget, 4000u);
  p.seekOwed = false;
  p.request(PlayerCommand::kStageBy, 1, 9500);
  EXPECT_EQ(p.seekTarget, 10000u);
  p.seekOwed = false;
  p.request(PlayerCommand::kStageBy, 1, 11000);  // the last stage stays
  EXPECT_EQ(p.seekTarget, 10000u);
  p.request(PlayerCommand::kHome, 0, 11000);
  EXPECT_EQ(p.seekTarget, 0u);
  // Without a timeline a stage waits for one.
  host::Player fresh;
  fresh.request(PlayerCommand::kStageBy, 1, 500);
  EXPECT_FALSE(fresh.seekOwed);
  EXPECT_TRUE(fresh.timelineOwed && fresh.requestOwed);
}

TEST(Player, KeysOnlyDuringTheShowNeverEscStepOnlyWhilePaused) {
  host::Player p;
  EXPECT_FALSE(p.takesKey(0x39, ' ', true, 0)) << "the start-up log and the countdown take their keys";
  p.inShow = true;
  EXPECT_FALSE(p.takesKey(0x01, 0x1B, true, 0));
  EXPECT_FALSE(p.takesKey(0x81, 0, false, 0));
  EXPECT_FALSE(p.takesKey(0x1E, 'a', true, 0));
  EXPECT_TRUE(p.takesKey(0x34, '.', true, 0));
  EXPECT_EQ(p.stepsOwed, 0);
  EXPECT_TRUE(p.takesKey(0x39, ' ', true, 0));
  EXPECT_TRUE(p.takesKey(0xB9, 0, false, 0)) << "its release too";
  EXPECT_TRUE(p.paused);
  p.takesKey(0x34, '.', true, 0);
  p.takesKey(0x34, '.', true, 0);
  EXPECT_EQ(p.stepsOwed, 2);
  p.takesKey(0x32, 'm', true, 0);
  p.takesKey(0x0C, '-', true, 0);
  EXPECT_FALSE(p.muted) << "a volume key unmutes";
  EXPECT_DOUBLE_EQ(p.gain(), 0.9);
  p.quiet = true;
  p.takesKey(0x39, ' ', true, 0);
  EXPECT_TRUE(p.paused) << "a quiet run takes keys but does nothing with them";
}

TEST(Player, OverlayLineBeginsWithItsState) {
  // The longest the show's own lines get (a seven-letter stage of section
  // three, a two-digit order, paused and muted) is longer than the 40
  // columns of a 320-pixel picture: the state comes first, the hash last.
  static const host::ShowStage stages[] = {{"warning", 1, 1, -1}, {"closing", 3, 2, 0}};
  host::setShowStages(stages, 2);
  host::Player p;
  p.timeline.addFrame(0, 0, 0);
  p.timeline.addFrame(50000, 20, 0);
  p.timeline.addFrame(90000, 0, 0);
  p.timeline.addFrame(100000, 12, 63);
  p.timeline.finish(151400);
  p.paused = true;
  p.muted = true;
  std::string line = p.overlayLine(100000, 0x2caa7bf66dbac0dfull);
  EXPECT_EQ(line, "|| mute 1:40.0/2:31.4 3 closing 2/12.63 2caa7bf6");
  p.paused = p.muted = false;
  EXPECT_EQ(p.overlayLine(100000, 0x2caa7bf66dbac0dfull).substr(0, 2), "> ");
}

TEST(Player, OverlayTurnedOnWhilePausedHasTheHeldPicturesHash) {
  std::vector<uint16_t> picture(320 * 200);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t(i * 2654435761u >> 16);
  const bool wasVirtual = machine::virtualClock();
  machine::useVirtualClock(false);  // someone watches, in real time
  host::Player watching, paused;
  watching.inShow = paused.inShow = true;
  watching.overlay = true;
  watching.notePresent(0, 0, picture.data(), 0);
  paused.notePresent(0, 0, picture.data(), 0);
  paused.request(PlayerCommand::kOverlay, 0, 0);  // 'i' comes after the picture
  EXPECT_NE(watching.lastHash, 0u);
  EXPECT_EQ(paused.lastHash, watching.lastHash);
  // A quiet run (a seek, --start) hands over on its last picture: that
  // picture's hash is the one the overlay shows, paused at once or not.
  host::Player sought;
  sought.inShow = sought.quiet = true;
  sought.quietUntilMicros = 100000;
  sought.notePresent(0, 0, picture.data(), 90000);
  EXPECT_EQ(sought.lastHash, watching.lastHash);
  machine::useVirtualClock(wasVirtual);
}

// ---- The program.

struct Outcome {
  int code;
  std::string out, err;
};

struct Line {
  std::string n, ms, rest;  // rest: position row hash
};

class PlayerProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("kavro-player-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    Outcome whole = run("--headless --frame-log=" + (dir_ / "whole.log").string());
    ran_ = whole.code == 0;
    unbroken_ = frames(dir_ / "whole.log");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override {
    if (!ran_ || unbroken_.empty()) GTEST_SKIP() << "the headless show did not run here";
  }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static Outcome run(const std::string& arguments) {
    std::string command = "cd '" + dir_.string() + "' && timeout 300 env -u DISPLAY -u WAYLAND_DISPLAY '" KAVRO_PROGRAM
                          "' " + arguments + " </dev/null >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out.txt"), slurp(dir_ / "err.txt")};
  }
  static std::vector<Line> frames(const fs::path& log) {
    std::vector<Line> lines;
    std::istringstream in(slurp(log));
    std::string text;
    while (std::getline(in, text)) {
      if (text.empty() || text[0] == '#') continue;
      std::istringstream fields(text);
      Line line;
      fields >> line.n >> line.ms;
      std::getline(fields, line.rest);
      lines.push_back(line);
    }
    return lines;
  }
  static uint64_t showStartMs() { return std::stoull(unbroken_[0].ms); }

  static fs::path dir_;
  static bool ran_;
  static std::vector<Line> unbroken_;
};
fs::path PlayerProgram::dir_;
bool PlayerProgram::ran_ = false;
std::vector<Line> PlayerProgram::unbroken_;

// Every line from the start on is the unbroken show's line: number, time,
// music and picture.
TEST_F(PlayerProgram, StartAnywhereGivesTheUnbrokenShowFromThere) {
  const char* const starts[] = {"0",      "1ms",    "3.999",   "4.048",  "1:00",  "41.5",   "1/1.0",
                                "1/2.0",  "1/4.40", "2/0.0",   "2/1.0",  "2/4.0", "2/6.0",  "2/8.0",
                                "2/10.0", "2/12.0", "2/13.50", "1:57.3", "2:30", "151481ms"};
  for (const char* start : starts) {
    fs::path log = dir_ / "start.log";
    Outcome r = run(std::string("--headless --start=") + start + " --frame-log=" + log.string());
    ASSERT_EQ(r.code, 0) << start << ": " << r.err;
    std::vector<Line> got = frames(log);
    ASSERT_FALSE(got.empty()) << start;
    size_t from = std::stoull(got[0].n);
    ASSERT_EQ(got.size(), unbroken_.size() - from) << start;
    for (size_t i = 0; i < got.size(); ++i) {
      const Line& want = unbroken_[from + i];
      ASSERT_TRUE(got[i].n == want.n && got[i].ms == want.ms && got[i].rest == want.rest)
          << start << ": line " << i << " is " << got[i].n << " " << got[i].ms << got[i].rest << ", want " << want.n
          << " " << want.ms << want.rest;
    }
    // Nothing before the start: the first line is the first at or after it.
    if (from > 0) {
      ShowMoment moment;
      host::parseShowMoment(start, &moment, nullptr);
      if (!moment.music) {
        EXPECT_LT(std::stoull(unbroken_[from - 1].ms), showStartMs() + moment.ms) << start;
      }
      if (!moment.music) {
        EXPECT_GE(std::stoull(got[0].ms), showStartMs() + moment.ms) << start;
      }
    }
  }
}

// A snapshot before --start is taken on the way there: the unbroken
// show's picture at that moment, not the first one after the start.
TEST_F(PlayerProgram, SnapshotBeforeTheStartIsTheUnbrokenShowsPicture) {
  ASSERT_EQ(run("--headless --stop=0:20 --snapshot=20000:unbroken.png").code, 0);
  Outcome r = run("--headless --start=1:30 --stop=1:31 --snapshot=20000:started.png");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string unbroken = slurp(dir_ / "unbroken.png");
  ASSERT_FALSE(unbroken.empty());
  EXPECT_TRUE(slurp(dir_ / "started.png") == unbroken);
}

TEST_F(PlayerProgram, StopEndsThereWithTheUnbrokenLines) {
  fs::path log = dir_ / "stop.log";
  Outcome r = run("--headless --start=2/6.0 --stop=1:40 --frame-log=" + log.string());
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<Line> got = frames(log);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].rest, unbroken_[std::stoull(got[0].n)].rest);
  EXPECT_EQ(got[0].rest.substr(0, 5), " 6 0 ");
  uint64_t lastMs = std::stoull(got.back().ms);
  EXPECT_LE(lastMs, showStartMs() + 100000);
  EXPECT_GT(lastMs, showStartMs() + 100000 - 40);
  EXPECT_EQ(r.out.find("Greetings"), std::string::npos) << "stopped before the closing lines";
}

TEST_F(PlayerProgram, MomentsOutsideTheShowAreRefusedWithOneLine) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"--start=9:00", "--start=9:00: after the end of the show"},
      {"--stop=2:31.5", "--stop=2:31.5: after the end of the show"},
      {"--start=1/7.0", "--start=1/7.0: module 1 does not play order 7"},
      {"--start=2/15.0", "--start=2/15.0: module 2 does not play order 15"},
      {"--start=1:30 --stop=1:20", "--stop=1:20 is not after the start (1:30.0)"},
      {"--start=1:30 --stop=1:30", "--stop=1:30 is not after the start"},
      {"--start=tomorrow", "--start=tomorrow: a time is"},
      {"--stop=3/1.0", "--stop=3/1.0: the show plays module 1 and module 2"},
  };
  for (const Case& c : cases) {
    fs::path log = dir_ / "refused.log", snapshot = dir_ / "refused.png";
    Outcome r = run(std::string("--headless ") + c.arguments + " --frame-log=" + log.string() +
                " --snapshot=5000:" + snapshot.string());
    EXPECT_EQ(r.code, 2) << c.arguments;
    EXPECT_EQ(r.err.rfind("kavro: ", 0), 0u) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.arguments << ": " << r.err;
    EXPECT_FALSE(fs::exists(log)) << c.arguments;
    EXPECT_FALSE(fs::exists(snapshot)) << c.arguments;
  }
}

// Left minus right of a short clip, in dB of its loudest sample.
double sideLevel(const fs::path& dir, const std::string& clip) {
  std::string command = "cd '" + dir.string() + "' && ffmpeg -nostats -i " + clip +
                        " -map 0:a -af 'pan=mono|c0=c0-c1,volumedetect' -f null - 2>&1 | "
                        "sed -n 's/.*max_volume: \\(.*\\) dB/\\1/p' > side.txt";
  if (std::system(command.c_str()) != 0) return 0;
  std::ifstream in(dir / "side.txt");
  std::string level;
  in >> level;
  return level == "-inf" ? -1000 : level.empty() ? 0 : std::stod(level);
}

TEST_F(PlayerProgram, ListeningOptionsChangeTheSoundNotThePictures) {
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    const char* options;
    bool mono;
  };
  const Case cases[] = {{"", false}, {"--stereo=0 --interpolation=spline", true}, {"--interpolation=nearest", false}};
  for (const Case& c : cases) {
    fs::path log = dir_ / "listen.log";
    Outcome r = run("--capture=" + (dir_ / "listen.mkv").string() + " " + c.options +
                    " --start=30 --stop=32 --frame-log=" + log.string());
    ASSERT_EQ(r.code, 0) << c.options << ": " << r.err;
    std::vector<Line> got = frames(log);
    ASSERT_FALSE(got.empty()) << c.options;
    for (const Line& line : got) ASSERT_EQ(line.rest, unbroken_[std::stoull(line.n)].rest) << c.options << line.n;
    double side = sideLevel(dir_, "listen.mkv");
    // Mono: the two sides alike to the last bit's rounding.
    if (c.mono)
      EXPECT_LT(side, -80) << c.options;
    else
      EXPECT_GT(side, -40) << c.options;
  }
}

// A recording's chapters: start and end in seconds, and title.
struct Chapter {
  double start, end;
  std::string title;
};
std::vector<Chapter> chaptersOf(const fs::path& file) {
  fs::path out = file.parent_path() / "chapters.txt";
  std::string command = "ffprobe -v error -show_entries chapter=start_time,end_time:chapter_tags=title -of csv=p=0 '" +
                        file.string() + "' > '" + out.string() + "'";
  std::vector<Chapter> chapters;
  if (std::system(command.c_str()) != 0) return chapters;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find(','), b = line.find(',', a + 1);
    if (b == std::string::npos) continue;
    chapters.push_back({std::stod(line.substr(0, a)), std::stod(line.substr(a + 1, b - a - 1)), line.substr(b + 1)});
  }
  return chapters;
}

// A clip: the moments asked for, its sound from there, its stages as
// chapters from its own start, and the closing screen as the last seconds
// of a recording of the whole show's end.
TEST_F(PlayerProgram, ClipLengthAndTheClosingScreenAtARecordingsEnd) {
  if (std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  Outcome clip = run("--capture=" + (dir_ / "clip.mkv").string() + " --start=1:30 --stop=1:35");
  ASSERT_EQ(clip.code, 0) << clip.err;
  std::string probe = "cd '" + dir_.string() +
                      "' && ffprobe -v error -show_entries format=duration -of csv=p=0 clip.mkv > clip.txt";
  ASSERT_EQ(std::system(probe.c_str()), 0);
  EXPECT_NEAR(std::stod(slurp(dir_ / "clip.txt")), 5.0, 0.05);

  // The size said beforehand is the clip's, not the whole show's.
  size_t about = clip.err.find("about ");
  ASSERT_NE(about, std::string::npos) << clip.err;
  double said = std::stod(clip.err.substr(about + 6)) * 1e6;
  double made = double(std::filesystem::file_size(dir_ / "clip.mkv"));
  EXPECT_TRUE(said > made / 2 && said < made * 2) << "said " << said << ", made " << made;
  // So is a recording from the program's start to --stop.
  Outcome head = run("--capture=" + (dir_ / "head.mp4").string() + " --stop=0:20");
  ASSERT_EQ(head.code, 0) << head.err;
  about = head.err.find("about ");
  ASSERT_NE(about, std::string::npos) << head.err;
  said = std::stod(head.err.substr(about + 6)) * 1e6;
  made = double(std::filesystem::file_size(dir_ / "head.mp4"));
  EXPECT_TRUE(said > made / 2 && said < made * 2) << "said " << said << ", made " << made;

  // The end of the show and 2 s of the closing screen after it.
  Outcome end = run("--capture=" + (dir_ / "end.mkv").string() + " --start=2:28 --hold-end=2");
  ASSERT_EQ(end.code, 0) << end.err;
  std::string frames = "cd '" + dir_.string() +
                       "' && ffmpeg -v error -sseof -1 -i end.mkv -frames:v 1 -f rawvideo -pix_fmt gray last.raw && "
                       "ffmpeg -v error -sseof -1.8 -i end.mkv -frames:v 1 -f rawvideo -pix_fmt gray before.raw && "
                       "ffprobe -v error -show_entries stream=width,height -select_streams v -of csv=p=0 end.mkv > size.txt";
  ASSERT_EQ(std::system(frames.c_str()), 0);
  std::string last = slurp(dir_ / "last.raw"), before = slurp(dir_ / "before.raw");
  ASSERT_FALSE(last.empty());
  // The closing lines: light text in the top rows on black, the same
  // picture throughout the hold; before it, the show's last fade.
  size_t width = std::stoul(slurp(dir_ / "size.txt"));
  size_t lit = 0, litLow = 0;
  for (size_t i = 0; i < last.size(); ++i) {
    if (uint8_t(last[i]) <= 100) continue;
    (i / width < last.size() / width / 8 ? lit : litLow)++;
  }
  EXPECT_GT(lit, width / 2) << "the two closing lines in the top rows";
  EXPECT_LT(litLow, width / 4) << "nothing but the cursor below them";
  // The lines hold (the cursor below them blinks).
  size_t textBytes = width * (last.size() / width * 2 / 25);  // two of the 25 text rows
  EXPECT_TRUE(before.size() == last.size() && before.compare(0, textBytes, last, 0, textBytes) == 0)
      << "the closing lines hold";

  // Its stages as chapters, from the clip's own start: the whole show's
  // times (section two from 45.45 s, the closing from 154.517 s, after
  // 3.033 s of start-up) less the clip's start; .mp4 keeps milliseconds.
  struct ClipCase {
    const char* name;
    const char* options;  // null: recorded above
    std::vector<Chapter> chapters;
  };
  const ClipCase clips[] = {
      {"clip.mkv", nullptr, {{0, 5, "Section three"}}},
      {"across.mkv", "--start=40 --stop=45", {{0, 2.4167, "Section one"}, {2.4167, 5, "Section two"}}},
      {"across.mp4", "--start=40 --stop=45", {{0, 2.4167, "Section one"}, {2.4167, 5, "Section two"}}},
      {"end.mkv", nullptr, {{0, 3.4833, "Section three"}, {3.4833, 5.4833, "Closing"}}},
  };
  for (const ClipCase& c : clips) {
    if (c.options) {
      Outcome r = run("--capture=" + (dir_ / c.name).string() + " " + c.options);
      ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    }
    std::vector<Chapter> got = chaptersOf(dir_ / c.name);
    ASSERT_EQ(got.size(), c.chapters.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].title, c.chapters[i].title) << c.name;
      EXPECT_NEAR(got[i].start, c.chapters[i].start, 0.001) << c.name << ": " << got[i].title;
      EXPECT_NEAR(got[i].end, c.chapters[i].end, 0.001) << c.name << ": " << got[i].title;
    }
  }
}

}  // namespace
