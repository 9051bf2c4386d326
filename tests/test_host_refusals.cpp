// Choices that cannot work are refused before the show with one line and
// exit code 2; the help switches; a card too small for the mode.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out, err;
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kavro-refusals-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "nothing");  // a PATH without ffmpeg
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the program with no display server, stdin, stdout and stderr
  // away from any terminal; `environment` goes in front of it.
  Outcome run(const std::string& arguments, const std::string& environment = "") const {
    std::string command = "cd '" + dir_.string() + "' && timeout 300 env -u DISPLAY -u WAYLAND_DISPLAY " + environment +
                          " '" KAVRO_PROGRAM "' " + arguments + " </dev/null >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / "out.txt"), slurp(dir_ / "err.txt")};
  }

  fs::path dir_;
};

TEST_F(ProgramRun, ImpossibleChoicesAreRefusedWithOneLine) {
  struct Case {
    const char* arguments;
    std::string environment;
    const char* says;
  };
  const Case cases[] = {
      {"--window", "", "--window: no display server"},
      {"--fullscreen", "", "--fullscreen: no display server"},
      {"--window --scale=2 /400S", "", "--window: no display server"},
      {"--headless --terminal", "", "--headless shows nothing: it does not go with --terminal"},
      {"--headless --window", "", "does not go with --window"},
      {"--headless --fullscreen", "", "does not go with --fullscreen"},
      {"--terminal --fullscreen", "", "--fullscreen is for the window"},
      {"--terminal", "", "--terminal: standard output is not a terminal"},
      // A display named but not answering: never SDL's offscreen stand-in.
      {"--window", "DISPLAY=:999", "--window: no display server answers (DISPLAY=:999)"},
      {"--window", "DISPLAY=:999 SDL_VIDEODRIVER=offscreen", "--window: no display server answers"},
      // A driver the user named and SDL does not have: SDL's reason, not ours.
      {"--window", "DISPLAY=:999 SDL_VIDEODRIVER=bogus", "--window: no window (SDL_VIDEODRIVER=bogus: "},
      {"--data=/nonexistent /200", "", "--data: '/nonexistent' is not a folder"},
      {"--data=/dev/null", "", "--data: '/dev/null' is not a folder"},
      {"--capture=show.mkv", "PATH='" + (dir_ / "nothing").string() + "'", "ffmpeg is not installed"},
      {"--headless --capture=show.mp4", "PATH='" + (dir_ / "nothing").string() + "'", "ffmpeg is not installed"},
      {"--headless --snapshot=5000:x.jpg", "", "--snapshot writes PNG pictures: the file name must end in .png"},
  };
  // Outputs that meet on one file, under one name or through an alias.
  std::ofstream(dir_ / "h1") << "kept";
  fs::create_hard_link(dir_ / "h1", dir_ / "h2.png");
  fs::create_hard_link(dir_ / "h1", dir_ / "h3.mkv");
  fs::create_symlink("h1", dir_ / "s");
  fs::create_directory_symlink(".", dir_ / "alias");
  const Case sameFile[] = {
      {"--headless --capture=y.mkv --frame-log=y.mkv", "", "--capture and --frame-log name the same file"},
      {"--headless --capture=h3.mkv --snapshot=1000:h2.png", "", "--capture and --snapshot name the same file"},
      {"--headless --frame-log=x.png --snapshot=5000:x.png", "", "--frame-log and --snapshot name the same file"},
      {"--headless --snapshot=1:a.png --snapshot=2:alias/a.png", "", "--snapshot and --snapshot name the same"},
      {"--headless --frame-log=h1 --snapshot=5000:h2.png", "", "--frame-log and --snapshot name the same file"},
      {"--headless --frame-log=s --capture=h1", "", "--capture and --frame-log name the same file"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(sameFile), std::end(sameFile));
  for (const Case& c : all) {
    Outcome r = run(c.arguments, c.environment);
    EXPECT_EQ(r.code, 2) << c.arguments << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.arguments << ": the show must not start";
    EXPECT_EQ(r.err.rfind("kavro: ", 0), 0u) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.arguments << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "show.mkv"));
  for (const char* name : {"y.mkv", "x.png", "x.jpg", "a.png"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(slurp(dir_ / "h2.png"), "kept");
}

TEST_F(ProgramRun, HelpSwitchesAndTheDosHelpHint) {
  Outcome help = run("--help");
  EXPECT_EQ(help.code, 0);
  for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  "})
    EXPECT_NE(help.out.find(code), std::string::npos) << "--help lists exit code '" << code << "'";
  Outcome h = run("-h /200");
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.out, help.out) << "-h is --help";
  EXPECT_EQ(h.err, "");

  // /? is no switch: the show plays as it would without it, and one line
  // on stderr points to --help.
  Outcome hint = run("--headless '/?'");
  EXPECT_EQ(hint.code, 0) << hint.err;
  EXPECT_NE(hint.out.find("countdown... 0"), std::string::npos) << hint.out;
  EXPECT_EQ(hint.err, "kavro: '/?' is no switch of the show; kavro --help lists them\n");
}

TEST_F(ProgramRun, WithNoDisplayAndNoTerminalTheShowRunsHeadless) {
  // It would take the show's 2.5 minutes on the real clock; headless it is
  // over in a few seconds.
  Outcome r = run("/200");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("display: 320x200x16bpp (0x"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "kavro: no display server and no terminal: a headless run\n");
  Outcome stale = run("/200", "DISPLAY=:999");
  EXPECT_EQ(stale.code, 0) << stale.err;
  EXPECT_EQ(stale.err, "kavro: no display server and no terminal: a headless run\n");
}

TEST_F(ProgramRun, CardMemoryTooSmallForTheModeEndsTheLog) {
  struct Case {
    const char* arguments;
    const char* lastLine;
  };
  const Case cases[] = {
      {"--vbe-memory=2 /240", "display: 320x240x16bpp error: mode not supported!!!"},   // 150 KiB needed
      {"--vbe-memory=7 /400I", "display: 640x400x16bpp error: mode not supported!!!"},  // 500 KiB needed
      {"--vbe-memory=9 /480S", "display: 640x480x16bpp error: mode not supported!!!"},  // 600 KiB needed
  };
  for (const Case& c : cases) {
    Outcome r = run(std::string("--headless ") + c.arguments);
    EXPECT_EQ(r.code, 1) << c.arguments;
    ASSERT_GE(r.out.size(), 2u) << c.arguments << ": no start-up log";
    std::string last = r.out.substr(0, r.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    EXPECT_EQ(last, c.lastLine) << c.arguments << "\n" << r.out;
  }
  Outcome fits = run("--headless --vbe-memory=3 /240 --frame-log=log.txt");  // 192 KiB hold 320 x 240 x 2
  EXPECT_EQ(fits.code, 0) << fits.out;
}

}  // namespace
