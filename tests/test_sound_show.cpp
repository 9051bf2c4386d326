// The program with music that cannot carry the show: a module too short for
// the positions the show waits for ends an unattended run with a reason,
// and a damaged module stops start-up at "unable to load".
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "xm_writer.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program in a scratch directory and judges it from outside, by its exit code and
// printed text. ShowDir lays out the real library and both modules, a test overwrites one module
// with a short or truncated one, and run() starts the program there and collects the result in a
// ProgramRun. The overwrite has to come before run(), because the program finds its modules in
// that directory, which goes away with the ShowDir.
struct ProgramRun {
  int exitCode;
  std::string out, err;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A show directory with the real library and the given modules.
class ShowDir {
 public:
  // The process id keeps parallel runs apart. Leftovers under the same name are removed first,
  // since copy_file fails when the target exists.
  explicit ShowDir(const std::string& name)
      : dir_(fs::temp_directory_path() / ("kavro_show_" + name + "_" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::path data = fs::path(KAVRO_SOURCE_DIR) / "data";
    fs::copy_file(data / "kavro.flb", dir_ / "kavro.flb");
    fs::copy_file(data / "kvpart1.xm", dir_ / "kvpart1.xm");
    fs::copy_file(data / "kvpart2.xm", dir_ / "kvpart2.xm");
  }
  ~ShowDir() { fs::remove_all(dir_); }
  fs::path operator/(const char* name) const { return dir_ / name; }

  // The two output streams go to files that are read only after the program has ended. On a hang,
  // timeout ends the run after 300 seconds and returns 124, which cannot pass for the expected
  // exit code 1; -1 stands for a shell that did not exit normally.
  ProgramRun run() const {
    std::string command =
        "cd '" + dir_.string() + "' && timeout 300 '" + KAVRO_PROGRAM + "' --headless > out.txt 2> err.txt < /dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(dir_ / "out.txt"), readAll(dir_ / "err.txt")};
  }

 private:
  fs::path dir_;
};

music::XmModule shortModule(int positions) {
  music::XmModule module;
  module.channels = 2;
  // Every position plays the same 4-row pattern, so a module of 2 positions ends at position 1,
  // row 3.
  for (int i = 0; i < positions; ++i) module.orders.push_back(0);
  module.patterns.push_back(music::XmPattern(4, 2));
  return module;
}

const char kPanic[] = "User panic!!!!!! - Brought to you by Brenn Vaskor\r\n";

bool endsWith(const std::string& text, const std::string& tail) {
  // The size is compared first because the subtraction would wrap around for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SoundShow, ShortModuleEndsAnUnattendedRunWithItsReason) {
  struct Case {
    const char* module;
    int positions;
    const char* warning;
    const char* ended;
  };
  const Case cases[] = {
      {"kvpart1.xm", 2, "kvpart1.xm has 2 order positions, the show needs 6", "kvpart1.xm ended at position 1, row 3"},
      {"kvpart2.xm", 3, "kvpart2.xm has 3 order positions, the show needs 15", "kvpart2.xm ended at position 2, row 3"},
  };
  for (const Case& c : cases) {
    ShowDir show(std::to_string(c.positions));
    ASSERT_TRUE(music::saveXm(shortModule(c.positions), (show / c.module).string()));
    ProgramRun run = show.run();
    EXPECT_EQ(run.exitCode, 1) << c.module;
    EXPECT_TRUE(endsWith(run.out, kPanic)) << run.out;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.ended), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Greetings"), std::string::npos) << "the show did not complete";
  }
}

TEST(SoundShow, DamagedFirstModuleStopsAtUnableToLoad) {
  ShowDir show("damaged");
  std::string whole = readAll(show / "kvpart1.xm");
  std::ofstream(show / "kvpart1.xm", std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
  ProgramRun run = show.run();
  EXPECT_EQ(run.exitCode, 1);
  size_t error = run.out.find("error: unable to load!!!");
  ASSERT_NE(error, std::string::npos) << run.out;
  // Nothing after the error line but blanks.
  EXPECT_EQ(run.out.find_first_not_of(" \r\n", run.out.find('\n', error)), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "kavro: kvpart1.xm did not load; the show cannot start without its music\n");
}

}  // namespace
