// The frame pacer on the virtual clock: a "drawing" that costs N ms is N
// calls of machine::idle(), so every case runs exactly and at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/start.h"
#include "machine/platform.h"
#include "timing/frame_pacer.h"

namespace {

class HeadlessMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    static char program[] = "test_timing_frame_pacer";
    static char headless[] = "--headless";
    static char* argv[] = {program, headless, nullptr};
    int argc = 2;
    char** args = argv;
    ASSERT_EQ(host::startHost(argc, args), -1);
  }
};
const auto* const kMachine = ::testing::AddGlobalTestEnvironment(new HeadlessMachine);

struct Pass {
  bool drawn;
  uint32_t arrived;   // tickCount when the pass asked
  uint32_t released;  // tickCount when nextFrame returned
};

std::vector<Pass> runPasses(int passes, int drawingMs) {
  std::vector<Pass> out;
  FramePacer::start();
  for (int i = 0; i < passes; ++i) {
    Pass pass;
    pass.arrived = tickCount.load();
    pass.drawn = FramePacer::nextFrame();
    pass.released = tickCount.load();
    if (pass.drawn)
      for (int ms = 0; ms < drawingMs; ++ms) machine::idle();
    out.push_back(pass);
  }
  return out;
}

std::string drawPattern(const std::vector<Pass>& passes) {
  std::string pattern;
  for (const Pass& pass : passes) pattern += pass.drawn ? 'D' : 's';
  return pattern;
}

struct PacingCase {
  const char* what;
  int drawingMs;
  const char* pattern;  // D drawn, s skipped, first passes of the section
  uint32_t spacing;     // ms between the releases of drawn frames
  bool drawnAtOnce;     // after the first, drawn passes return without waiting
};

TEST(FramePacer, DrawingCostsGiveTheirSkipPatterns) {
  const PacingCase cases[] = {
      {"faster than the period", 10, "DDDDDDDDD", 33, false},
      {"exactly one period", 33, "DDDDDDDDD", 33, true},
      {"one ms over: the first late pass is skipped", 34, "DsDsDsDsD", 66, false},
      {"40 ms", 40, "DsDsDsDsD", 66, false},
      {"80 ms: two skips per drawn pass", 80, "DssDssDss", 99, false},
      // 67 / 2 = 33 in integers: the second pass is drawn at once although
      // it is more than two periods late.
      {"integer division slack", 67, "DsDsDsDsD", 67, true},
      {"just past the slack", 68, "DssDssDss", 99, false},
  };
  for (const PacingCase& c : cases) {
    std::vector<Pass> passes = runPasses(9, c.drawingMs);
    EXPECT_EQ(drawPattern(passes), c.pattern) << c.what;
    EXPECT_EQ(passes[0].released, 33u) << c.what << ": the first frame waits one period";
    uint32_t previous = 0;
    bool first = true;
    for (const Pass& pass : passes) {
      if (!pass.drawn) {
        EXPECT_EQ(pass.released, pass.arrived) << c.what << ": a skipped pass does not wait";
        continue;
      }
      if (!first) {
        EXPECT_EQ(pass.released - previous, c.spacing) << c.what << " at " << pass.released;
        if (c.drawnAtOnce) {
          EXPECT_EQ(pass.released, pass.arrived) << c.what;
        }
      }
      previous = pass.released;
      first = false;
    }
  }
}

TEST(FramePacer, SlowDrawingKeepsPassesNearOnePerPeriod) {
  // Section state advances once per pass, so passes must keep their rate
  // even when most of them are not drawn.
  std::vector<Pass> passes = runPasses(30, 80);
  uint32_t end = passes.back().released;
  EXPECT_NEAR(double(end) / passes.size(), 33.0, 1.5);
}

TEST(FramePacer, StartResetsTheCounters) {
  runPasses(5, 80);  // leaves lateCount and lastFrameTick behind
  FramePacer::start();
  EXPECT_EQ(tickCount.load(), 0u);
  EXPECT_EQ(lastFrameTick, 0u);
  EXPECT_EQ(lateCount, 0u);
  EXPECT_EQ(framePeriodMs, 33u);
  // The tick callback is installed again and counts from zero.
  for (int i = 0; i < 5; ++i) machine::idle();
  EXPECT_EQ(tickCount.load(), 5u);
  EXPECT_TRUE(FramePacer::nextFrame());
  EXPECT_EQ(tickCount.load(), 33u);
}

TEST(FramePacer, TickCountWrapsHarmlessly) {
  FramePacer::start();
  // A section running for 49.7 days: the counters sit just below 2^32.
  tickCount.store(0xFFFFFFF0u);
  lastFrameTick = 0xFFFFFFF0u;
  EXPECT_TRUE(FramePacer::nextFrame());
  EXPECT_EQ(tickCount.load(), 0xFFFFFFF0u + 33u);  // wrapped to 17
  EXPECT_EQ(lastFrameTick, 17u);
}

}  // namespace
