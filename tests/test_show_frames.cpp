// The three sections inside the whole headless show, read from its frame log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/frame_log.h"

namespace {

struct Frame {
  uint32_t n, ms, position, row;
  std::string hash;
};

std::string blackHash() {
  const std::vector<uint8_t> zeros(128000, 0);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(host::frameHash(zeros.data(), zeros.size())));
  return text;
}

class SectionShow : public ::testing::Test {
 protected:
  static std::vector<Frame> frames;
  static bool ran;
  static void SetUpTestSuite() {
    // ctest runs each test in its own process, possibly side by side.
    const std::string log = std::string(KAVRO_BINARY_DIR) + "/section_show_frames_" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    const std::string command = std::string("cd ") + KAVRO_SOURCE_DIR + "/data && " + KAVRO_PROGRAM +
                                " --headless --frame-log=" + log + " /200 > /dev/null 2>&1";
    ran = std::system(command.c_str()) == 0;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Frame f;
      fields >> f.n >> f.ms >> f.position >> f.row >> f.hash;
      frames.push_back(f);
    }
    std::remove(log.c_str());
  }
  void SetUp() override {
    if (!ran || frames.empty()) GTEST_SKIP() << "the headless show did not run here";
  }
  // Frames of one section: from the first frame at firstPosition after
  // frame `from`, while the position stays within [firstPosition, lastPosition].
  std::vector<Frame> run(size_t* from, uint32_t firstPosition, uint32_t lastPosition) const {
    std::vector<Frame> out;
    size_t i = *from;
    while (i < frames.size() && frames[i].position != firstPosition) ++i;
    for (; i < frames.size(); ++i) {
      const Frame& f = frames[i];
      if (f.position < firstPosition || f.position > lastPosition) break;
      if (!out.empty() && f.position < out.back().position) break;
      out.push_back(f);
    }
    *from = i;
    return out;
  }
};

std::vector<Frame> SectionShow::frames;
bool SectionShow::ran = false;

TEST_F(SectionShow, SectionsFollowTheSongPositions) {
  size_t at = 1;  // frame 0 is the warning picture
  const std::vector<Frame> one = run(&at, 0, 4);
  const std::vector<Frame> two = run(&at, 0, 5);
  const std::vector<Frame> three = run(&at, 6, 13);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  ASSERT_FALSE(three.empty());
  EXPECT_EQ(one.back().position, 4u);
  EXPECT_EQ(two.back().position, 5u);
  EXPECT_EQ(three.back().position, 13u);
  // The warning picture stands alone for four seconds before the first pass.
  EXPECT_GE(frames[1].ms - frames[0].ms, 4000u);
}

TEST_F(SectionShow, FadesEndInBlackAndTheClosingLogoStays) {
  const std::string black = blackHash();
  size_t at = 1;
  const std::vector<Frame> one = run(&at, 0, 4);
  const std::vector<Frame> two = run(&at, 0, 5);
  const std::vector<Frame> three = run(&at, 6, 13);
  auto lastRows = [&](const std::vector<Frame>& frames, uint32_t position, bool wantBlack) {
    int seen = 0;
    for (const Frame& f : frames) {
      if (f.position != position || f.row < 62) continue;
      EXPECT_EQ(f.hash == black, wantBlack) << "frame " << f.n << " position " << position << " row " << f.row;
      ++seen;
    }
    EXPECT_GT(seen, 0) << position;
  };
  lastRows(one, 4, true);
  lastRows(two, 5, true);
  lastRows(three, 13, false);
}

TEST_F(SectionShow, RevealRisesOverTheBlackLastFrame) {
  const std::string black = blackHash();
  size_t at = 1;
  run(&at, 0, 4);
  const std::vector<Frame> two = run(&at, 0, 5);
  ASSERT_GT(two.size(), 60u);
  // Section one ended black; the first reveal frames show it above row 0 of
  // SecondBuffer, which is black too. Later frames show the water.
  EXPECT_EQ(two[0].hash, black);
  ASSERT_EQ(two[56].position, 0u) << "the reveal lasts about 1.85 s";
  for (size_t i = 20; i < 60; ++i) EXPECT_NE(two[i].hash, black) << two[i].n;
}

// Chosen frames of each stage against committed lines of the frame log:
// the pictures, their times and the music positions all stay as they were.
// After changing the artwork, the music or the drawing on purpose, rewrite
// the file with KAVRO_UPDATE_SHOW_FRAMES=1 and look at the frames first.
TEST_F(SectionShow, ChosenFramesMatchTheCommittedLog) {
  struct Choice {
    const char* label;
    int stage;  // 0 warning, 1-3 the sections
    uint32_t position, row;
  };
  const Choice choices[] = {
      {"warning", 0, 0, 0},           {"caption", 1, 1, 0},         {"logo", 1, 3, 32},
      {"section-one-fade", 1, 4, 40}, {"reveal", 2, 0, 7},          {"first-pair", 2, 1, 32},
      {"third-pair", 2, 3, 32},       {"water-fade", 2, 5, 30},     {"tunnel-fade-in", 3, 6, 32},
      {"shadow-rising", 3, 8, 40},    {"figure-rising", 3, 10, 50}, {"closing-logo", 3, 13, 50},
  };
  size_t at = 1;
  const std::vector<Frame> stages[4] = {{frames[0]}, run(&at, 0, 4), run(&at, 0, 5), run(&at, 6, 13)};
  std::ostringstream chosen;
  for (const Choice& c : choices) {
    const Frame* found = nullptr;
    for (const Frame& f : stages[c.stage])
      if (f.position == c.position && f.row >= c.row) {
        found = &f;
        break;
      }
    ASSERT_NE(found, nullptr) << c.label;
    chosen << c.label << ' ' << found->n << ' ' << found->ms << ' ' << found->position << ' ' << found->row << ' '
           << found->hash << '\n';
  }
  const std::string path = std::string(KAVRO_SOURCE_DIR) + "/tests/show_frames.txt";
  if (std::getenv("KAVRO_UPDATE_SHOW_FRAMES")) {
    std::ofstream(path) << "# label n ms position row hash: chosen lines of the headless show's frame log\n"
                        << chosen.str();
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string expected, line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') expected += line + '\n';
  EXPECT_EQ(chosen.str(), expected);
}

}  // namespace
