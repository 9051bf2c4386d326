// The start-up log and its fatal exits, seen from outside: the built
// program runs headless in a scratch directory of small fixture files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Appends the low bytes of value, lowest first: 0x0104 in 2 bytes becomes 04 01.
void putWord(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(char(value >> (8 * i)));
}

// The smallest module that loads: one empty pattern, no instruments.
std::string tinyModule() {
  std::string xm = "Extended Module: ";
  // The name field is 20 bytes wide: 7 letters and 13 zeros. The zeros are appended by count
  // because a string built from a literal stops at the first zero.
  xm += std::string("fixture").append(13, '\0');
  xm += '\x1A';
  xm += std::string("fixture").append(13, '\0');
  putWord(&xm, 0x0104, 2);
  // The size counts its own field: 4 bytes, eight 2-byte words and the 256-byte order table make
  // 276.
  putWord(&xm, 276, 4);  // header size from here
  putWord(&xm, 1, 2);    // song length
  putWord(&xm, 0, 2);    // restart position
  putWord(&xm, 2, 2);    // channels
  putWord(&xm, 1, 2);    // patterns
  putWord(&xm, 0, 2);    // instruments
  putWord(&xm, 1, 2);    // linear frequencies
  putWord(&xm, 6, 2);    // speed
  putWord(&xm, 125, 2);  // BPM
  xm.append(256, '\0');  // order table: pattern 0
  // The pattern header also counts itself: 4 bytes of length, 1 of packing, 2 of rows and 2 of
  // packed size.
  putWord(&xm, 9, 4);    // pattern header length
  xm.push_back('\0');    // packing
  putWord(&xm, 64, 2);   // rows
  putWord(&xm, 0, 2);    // packed size: empty
  return xm;
}

// Eight signature bytes and a zero word are enough for the start-up log to get past the library
// and reach the countdown.
std::string emptyLibrary() {
  std::string flb = {'K', 'e', 's', 'T', 'W', 'R', 'n', 0x1A};
  putWord(&flb, 0, 2);
  return flb;
}

struct RunResult {
  // Stays -1 when the command did not end with an exit code, for example when a signal killed it.
  int code = -1;
  std::string out, err;
};

class StartupTest : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files. Leftovers of an earlier process with the same id are removed first.
    dir = fs::temp_directory_path() / ("kavro-startup-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The temporary stream closes at the end of the statement, so the file is complete before the
  // program starts.
  void put(const char* name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
  void putAll() {
    put("kvpart1.xm", tinyModule());
    put("kvpart2.xm", tinyModule());
    put("kavro.flb", emptyLibrary());
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Runs the program inside dir, so its relative file names land there. The arguments are left
  // unquoted for the shell to split: "--vbe-modes= /200" arrives as two. A run that hangs is
  // stopped after 300 seconds, and timeout then reports a code of its own, which the tests
  // expecting 0 or 1 do not accept.
  RunResult run(const std::string& arguments) {
    std::string command = "cd '" + dir.string() + "' && timeout 300 '" KAVRO_PROGRAM "' --headless " + arguments +
                          " </dev/null >out.txt 2>err.txt";
    int status = std::system(command.c_str());
    RunResult result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(dir / "out.txt");
    result.err = slurp(dir / "err.txt");
    return result;
  }
  // The log up to the countdown, the page as it was left.
  static std::vector<std::string> lines(const std::string& text) {
    // Splits at '\n' only, so a '\r' before it stays in the line.
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(StartupTest, DefaultRunLogsEveryStepAndCountsDown) {
  putAll();
  RunResult r = run("");
  std::vector<std::string> log = lines(r.out);
  // Stops the test before log[0] to log[9] are read from a shorter log. The eleventh line has its
  // own check below, so mismatches in the first ten are reported even when it is absent.
  ASSERT_GE(log.size(), 10u) << r.out << r.err;
  EXPECT_EQ(log[0], std::string(13, ' ') + "Kavro demo framework 1.0 for Linux - (c) 2026 Brenn Vaskor");
  EXPECT_EQ(log[1], std::string(14, ' ') + "Kavro sound 1.1.2 on libxmp, 2025-2026 Brenn Vaskor");
  EXPECT_EQ(log[2], std::string(6, ' ') + "Kavro virtual PC, DPMI host 1.33, (c) 2025-2026 Skarn and Velvetine.");
  EXPECT_EQ(log[3], "");
  EXPECT_EQ(log[4], "vga....: 'Kavro Virtual SVGA', 4mb mem, vbe 2.0");
  EXPECT_TRUE(std::regex_match(log[5], std::regex(R"(display: 320x240x16bpp \(0x[0-9A-F]{4}\))"))) << log[5];
  EXPECT_TRUE(std::regex_match(log[6], std::regex(R"(audio\.\.: '.*', port [0-9A-F]+, irq -?\d+, dma -?\d+)")))
      << log[6];
  EXPECT_EQ(log[7], "");
  EXPECT_EQ(log[8], "loading music...");
  EXPECT_EQ(log[9], "opening file library...");
  ASSERT_GE(log.size(), 11u);
  EXPECT_EQ(log[10], "countdown... 0");
}

TEST_F(StartupTest, SizeSwitchesSeekTheirModes) {
  putAll();
  struct Case {
    const char* argument;
    const char* display;
  } cases[] = {
      {"/200", "display: 320x200x16bpp (0x"},  {"/240", "display: 320x240x16bpp (0x"},
      {"/400s", "display: 640x400x16bpp (0x"}, {"/400I", "display: 640x400x16bpp (0x"},
      {"/480S", "display: 640x480x16bpp (0x"}, {"/480i", "display: 640x480x16bpp (0x"},
  };
  for (const auto& c : cases) {
    RunResult r = run(c.argument);
    EXPECT_NE(r.out.find(c.display), std::string::npos) << c.argument << "\n" << r.out;
    EXPECT_NE(r.out.find("countdown... 0"), std::string::npos) << c.argument;
  }
}

TEST_F(StartupTest, FatalErrorsEndTheLogWithExitCodeOne) {
  struct Case {
    const char* name;
    bool module, library;
    const char* arguments;
    const char* lastLine;
  } cases[] = {
      {"card without the mode", true, true, "--vbe-modes=0x10E:320x200x16",
       "display: 320x240x16bpp error: mode not supported!!!"},
      {"empty mode list", true, true, "--vbe-modes= /200", "display: 320x200x16bpp error: mode not supported!!!"},
      {"old card", true, true, "--vbe-version=1.2", "error: vbe 2.0 required!!!"},
      // --data=.: no data folder to take the missing file from.
      {"no library", true, false, "--data=.", "error: unable to open!!!"},
      {"no module", false, true, "--data=.", "error: unable to load!!!"},
  };
  for (const auto& c : cases) {
    // All cases share one directory, so each starts by clearing the files of the one before. The
    // second module is not put back, as these errors come before it is needed.
    fs::remove(dir / "kvpart1.xm");
    fs::remove(dir / "kvpart2.xm");
    fs::remove(dir / "kavro.flb");
    if (c.module) put("kvpart1.xm", tinyModule());
    if (c.library) put("kavro.flb", emptyLibrary());
    RunResult r = run(c.arguments);
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.out << r.err;
    // The error must be the very last line of the output, and the countdown must not have begun.
    std::vector<std::string> log = lines(r.out);
    ASSERT_FALSE(log.empty()) << c.name;
    EXPECT_EQ(log.back(), c.lastLine) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("countdown"), std::string::npos) << c.name;
  }
  // The old card's version is on the line above its error.
  fs::remove(dir / "kvpart1.xm");
  // The last case of the loop left the library in place but no module, so only the module has to
  // come back.
  put("kvpart1.xm", tinyModule());
  RunResult old = run("--vbe-version=1.2");
  EXPECT_NE(old.out.find("vbe 1.2\nerror: vbe 2.0 required!!!"), std::string::npos) << old.out;
}

}  // namespace

namespace {

struct Present {
  long n, ms, position, row;
  std::string hash;
};

// Reads one record per line and skips blank lines and those starting with '#'. A missing file
// gives an empty list, which the caller's size check catches.
std::vector<Present> readFrameLog(const fs::path& path) {
  std::vector<Present> presents;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    Present p;
    fields >> p.n >> p.ms >> p.position >> p.row >> p.hash;
    presents.push_back(p);
  }
  return presents;
}

// The show's own data, found by the host when the directory holds none.
TEST_F(StartupTest, FullShowFadesToBlackAndPrintsTheExitLines) {
  fs::path data = fs::path(KAVRO_SOURCE_DIR) / "data";
  for (const char* name : {"kavro.flb", "kvpart1.xm", "kvpart2.xm"})
    if (!fs::exists(data / name)) GTEST_SKIP() << "no " << name << " in " << data;

  long fadeSpan[2] = {0, 0};
  // The first run waits for the retrace, the second turns the wait off with /vs; both must show
  // the same fade and differ only in how long it takes.
  for (int noRetrace = 0; noRetrace < 2; ++noRetrace) {
    RunResult r = run(std::string("--frame-log=frames.txt") + (noRetrace ? " /vs" : ""));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("countdown... 0\n"
                         "Kavro - a Brenn Vaskor production, 2026\r\n"
                         "Greetings to all visitors of the party place - see you at the next demo party!\r\n"),
              std::string::npos)
        << r.out;
    std::vector<Present> presents = readFrameLog(dir / "frames.txt");
    // Keeps the unsigned index size - 33 below from wrapping round.
    ASSERT_GT(presents.size(), 33u);
    // 32 compounding passes after a one-second wait, the last one black.
    const Present& beforeFade = presents[presents.size() - 33];
    const Present& firstPass = presents[presents.size() - 32];
    // The pause before the fade must last a full second in both runs, so it does not hang on the
    // retrace wait.
    EXPECT_GE(firstPass.ms - beforeFade.ms, 1000) << noRetrace;
    EXPECT_EQ(presents.back().hash, "b2772c6b3b4375ac") << "not black";  // XXH3-64 of 128,000 zero bytes
    // The 31st pass must differ from the first, which a picture that stood still until the last
    // pass would not.
    EXPECT_NE(presents[presents.size() - 2].hash, presents[presents.size() - 32].hash);
    fadeSpan[noRetrace] = presents.back().ms - firstPass.ms;
  }
  // Without the retrace wait the fade is over almost at once.
  EXPECT_GT(fadeSpan[0], 32 * 10);
  EXPECT_LT(fadeSpan[1], 32);
}

}  // namespace

namespace {

// Nothing can play after the module change; an unattended run must still end.
TEST_F(StartupTest, MissingSecondModuleEndsAnUnattendedRun) {
  fs::path data = fs::path(KAVRO_SOURCE_DIR) / "data";
  for (const char* name : {"kavro.flb", "kvpart1.xm"})
    if (!fs::exists(data / name)) GTEST_SKIP() << "no " << name << " in " << data;
  // With --data=. the run has only what lies in its own directory, so the two files it needs are
  // copied in and the second module stays out of reach.
  fs::copy_file(data / "kavro.flb", dir / "kavro.flb");
  fs::copy_file(data / "kvpart1.xm", dir / "kvpart1.xm");
  RunResult r = run("--data=.");  // the second module is nowhere
  // Code 1 has to come from the program itself; a run stopped by the time limit would give another
  // code.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("kvpart2.xm did not load"), std::string::npos) << r.err;
  // The greeting belongs to a show that ran to its end, so it must not be printed here.
  EXPECT_EQ(r.out.find("Greetings"), std::string::npos);
}

}  // namespace
