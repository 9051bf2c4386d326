// Keeping the pictures to the sound: the heard frame of a stream whose
// server reports its latency, and the screen's look-ahead learnt from the
// host's own frames (fake clocks throughout).
#include <gtest/gtest.h>

#include "host/pulse/pulse_clock.h"
#include "host/screen_time.h"

namespace host {
namespace {


TEST(PulseClock, HeardIsWrittenLessTheReportedLatency) {
  struct Case {
    uint64_t written, latencyUs;
    int rate;
    uint64_t heard;
  } cases[] = {
      {0, 0, 44100, 0},
      {44100, 0, 44100, 44100},
      {44100, 100000, 44100, 39690},  // 100 ms behind
      {44100, 109600, 44100, 39267},  // 4833.36 frames behind: a partial frame is not yet heard
      {1000, 50000, 44100, 0},        // the latency is more than was written: nothing heard yet
      {uint64_t(1) << 40, 20000, 48000, (uint64_t(1) << 40) - 960},
      {5000, 1000000, 0, 5000},  // no rate: no latency to take off
  };
  for (const Case& c : cases)
    EXPECT_EQ(framesHeardAfter(c.written, c.latencyUs, c.rate), c.heard) << c.written << " " << c.latencyUs;
}

// A host whose passes query at q, present right after, and show `shownAfter`
// later; frames `period` apart.
void runFrames(ScreenTime& screen, uint64_t* now, int frames, uint64_t shownAfter, uint64_t period = 33000) {
  for (int i = 0; i < frames; ++i) {
    screen.noteQuery(*now);
    screen.notePresented();
    screen.noteShown(*now + shownAfter);
    *now += period;
  }
}

TEST(ScreenTime, LooksAheadToTheMiddleOfTheFramesTimeOnTheScreen) {
  ScreenTime screen;
  EXPECT_EQ(screen.lookAheadMicros(), 0u) << "nothing learnt yet";
  uint64_t now = 1000000;
  runFrames(screen, &now, 40, 48000);
  EXPECT_EQ(screen.lookAheadMicros(), 48000u + 33000u / 2);
  EXPECT_EQ(screen.overallMicros(), 48000u + 33000u / 2);

  // One slow frame does not move the figure; a lasting change does, within
  // the running window.
  runFrames(screen, &now, 1, 400000);
  EXPECT_EQ(screen.lookAheadMicros(), 48000u + 33000u / 2);
  runFrames(screen, &now, int(ScreenTime::kRecent), 20000);
  EXPECT_EQ(screen.lookAheadMicros(), 20000u + 33000u / 2);
  EXPECT_EQ(screen.overallMicros(), 48000u + 33000u / 2) << "most of the run still says 48 ms";
}

TEST(ScreenTime, EachFrameCountsOnceFromTheLastQueryBeforeItsPresent) {
  ScreenTime screen;
  screen.notePresented();
  screen.noteShown(5000);
  EXPECT_FALSE(screen.pending());
  EXPECT_EQ(screen.samples(), 0u) << "no query yet: nothing to measure from";

  // Skipped passes query again: the frame shows what the last one answered.
  screen.noteQuery(100000);
  screen.noteQuery(133000);
  screen.notePresented();
  EXPECT_TRUE(screen.pending());
  screen.noteQuery(150000);  // the pass after the present
  screen.noteShown(170000);
  screen.noteShown(186000);  // the same frame shown again (a capture's next frame)
  EXPECT_EQ(screen.samples(), 1u);
  EXPECT_EQ(screen.lookAheadMicros(), 37000u) << "no frame-to-frame time yet";

  // A pause between the show's parts is not a frame's time on the screen.
  screen.notePresented();
  screen.noteShown(2000000);
  EXPECT_EQ(screen.lookAheadMicros(), 1850000u) << "median of two";
}

}  // namespace
}  // namespace host
