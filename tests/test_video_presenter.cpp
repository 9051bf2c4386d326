/*
 * Checks how the presenter copies a 320x200 picture of 16-bit pixels into a frame buffer, how it
 * centres, doubles or skips lines for each display size, and how it waits for the retrace. The
 * fixture runs option words through the parser into the global displayConfig, then points the
 * global frameBuffer at its own vector. A copy test therefore calls configure() first, then
 * Presenter::present(), and compares cells last. The geometry cases pass their sizes as arguments,
 * and the retrace case sets displayConfig directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "machine/platform.h"
#include "show/options.h"
#include "video/presenter.h"
#include "video/vbe.h"

namespace {

constexpr uint16_t kUntouched = 0xA5A5;

// A frame buffer of its own for each test, filled with a marker so every
// cell the copy does not reach shows.
class PresenterTest : public ::testing::Test {
 protected:
  std::vector<uint16_t> frame;
  std::vector<uint16_t> picture = std::vector<uint16_t>(320 * 200);
  uint16_t width = 0, height = 0;

  void configure(std::vector<std::string> arguments, uint32_t extraBytes = 0) {
    Options options;
    std::vector<std::string> words = {"kavro"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete before this loop and
    // live until the parse is done.
    for (auto& word : words) argv.push_back(word.data());
    parseOptions(int(argv.size()), argv.data(), &options);
    lookUpSizes(options, &displayConfig);
    completeDisplayConfig(options, &displayConfig);
    width = displayConfig.displayWidth;
    height = displayConfig.displayHeight;
    frame.assign(size_t(width) * height + extraBytes / 2, kUntouched);
    // Taken only after assign(), which may move the vector's storage.
    frameBuffer = reinterpret_cast<uint8_t*>(frame.data());
    frameBufferBytes = uint32_t(frame.size() * 2);
    // 7 is odd, so the 64000 values stay distinct in 16 bits, and a copy shifted by a cell or a
    // row is noticed.
    for (int i = 0; i < 320 * 200; ++i) picture[i] = uint16_t(i * 7 + 3);
  }
  void TearDown() override {
    // The vector dies with the fixture, so the global must not go on pointing into it.
    frameBuffer = nullptr;
    frameBufferBytes = 0;
  }
  uint16_t at(int x, int y) const { return frame[size_t(y) * width + x]; }
  uint16_t source(int x, int y) const { return picture[size_t(y) * 320 + x]; }
};

TEST_F(PresenterTest, CopyPlacesThePictureBetweenBlackBars) {
  for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"/FPU"}}) {
    configure(arguments);
    Presenter::present(picture.data());
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        // 240 lines less 200 of picture leave 40, split into 20 above and 20 below. The bars keep
        // the marker because the copy does not write them.
        bool inside = y >= 20 && y < 220;
        ASSERT_EQ(at(x, y), inside ? source(x, y - 20) : kUntouched) << x << "," << y << " fpu " << arguments.size();
      }
  }
}

TEST_F(PresenterTest, BlockCopyKeepsEveryBitPattern) {
  configure({"/200", "/FPU"});
  // Signalling and quiet NaNs, infinities and denormals as 8-byte groups.
  const uint64_t patterns[] = {0x7FF0000000000001ull, 0xFFF8000000000000ull, 0x7FF4000000000000ull,
                               0x7FF0000000000000ull, 0x0000000000000001ull, 0x8000000000000000ull};
  // Each group covers four pixels, and 16000 groups fill the 64000 cells. A copy that moves them
  // as floating-point values could quiet a signalling NaN and so change its bits.
  for (int i = 0; i < 16000; ++i) std::memcpy(&picture[i * 4], &patterns[i % 6], 8);
  Presenter::present(picture.data());
  // Compared as bytes, since a NaN is unequal even to itself.
  EXPECT_EQ(std::memcmp(frame.data(), picture.data(), 128000), 0);
}

TEST_F(PresenterTest, DoublingFillsTwoLinesPerRow) {
  configure({"/480S"});
  Presenter::present(picture.data());
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool inside = y >= 40 && y < 440;
      ASSERT_EQ(at(x, y), inside ? source(x / 2, (y - 40) / 2) : kUntouched) << x << "," << y;
    }
}

TEST_F(PresenterTest, SkipDoublingLeavesEveryOtherLine) {
  for (auto arguments : {std::vector<std::string>{"/400I"}, std::vector<std::string>{"/400I", "/FPU"}}) {
    configure(arguments);
    Presenter::present(picture.data());
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x)
        ASSERT_EQ(at(x, y), y % 2 == 0 ? source(x / 2, y / 2) : kUntouched) << x << "," << y;
  }
}

TEST_F(PresenterTest, SourceAdvancedByRowsShowsBothHalves) {
  configure({"/200"});
  std::vector<uint16_t> area(320 * 400);
  for (size_t i = 0; i < area.size(); ++i) area[i] = uint16_t(i / 320);  // row number
  for (int r : {0, 77, 200}) {
    // The offset counts pixels, not bytes. With r = 200 the copy reads rows 200 to 399, the last
    // full picture in the area.
    Presenter::present(area.data() + r * 320);
    for (int y = 0; y < 200; ++y) ASSERT_EQ(at(5, y), y + r) << "r " << r;
  }
}

TEST_F(PresenterTest, TooSmallOrMissingFrameBufferIsNotWritten) {
  configure({"/480S"});
  frameBufferBytes = 640 * 439 * 2;  // a card one line short of the picture
  Presenter::present(picture.data());
  EXPECT_EQ(at(0, 40), kUntouched);
  frameBuffer = nullptr;
  Presenter::present(picture.data());  // must not crash
}

}  // namespace

namespace {

// Only geometries the copy paths draw whole are accepted: the table's own
// sizes, and none where a row of the mode is not one or two picture rows.
TEST(PresenterGeometry, AcceptsOnlyWhatItDrawsWhole) {
  struct Case {
    uint16_t width, height;
    uint8_t sizeIndex, request;
    bool drawn;
  } cases[] = {
      {320, 200, 0, 0, true},  {320, 240, 1, 0, true},  {640, 400, 2, 1, true},  {640, 480, 3, 2, true},
      {800, 600, 3, 0, false}, {800, 600, 3, 1, false}, {640, 480, 3, 0, false}, {320, 240, 1, 1, false},
      {640, 360, 2, 1, false}, {320, 180, 1, 0, false},
  };
  // Both the size index and the request matter: 640x480 is drawn with request 2 but refused with
  // request 0. 640x360 is refused because a doubled picture needs 400 lines.
  for (const Case& c : cases) {
    Options in;
    in.displaySizeIndex = c.sizeIndex;
    in.presentRequest = c.request;
    DisplayConfig sizes;
    sizes.renderWidth = 320;
    sizes.renderHeight = 200;
    sizes.displayWidth = c.width;
    sizes.displayHeight = c.height;
    EXPECT_EQ(Presenter::canDraw(in, sizes), c.drawn) << c.width << "x" << c.height << " request " << int(c.request);
  }
}

}  // namespace

namespace {

// On the virtual clock time moves only while the presenter waits.
TEST(Retrace, WaitEndsAtTheEndOfARetraceUnlessSwitchedOff) {
  displayConfig.waitRetrace = false;
  uint64_t before = machine::hostMicroseconds();
  Presenter::waitForRetrace();
  EXPECT_EQ(machine::hostMicroseconds(), before);

  displayConfig.waitRetrace = true;
  Presenter::waitForRetrace();
  // Bit 3 of the VGA input status register at 0x3DA is set during the vertical retrace.
  EXPECT_EQ(machine::inPort(0x3DA) & 0x08, 0);  // the retrace has just ended
  uint64_t first = machine::hostMicroseconds();
  Presenter::waitForRetrace();  // a whole display period to the next one
  uint64_t period = machine::hostMicroseconds() - first;
  // The bounds are wide on purpose of the check: 5000 to 30000 microseconds is 200 Hz down to
  // about 33 Hz.
  EXPECT_GT(period, 5000u);
  EXPECT_LT(period, 30000u);
}

}  // namespace
