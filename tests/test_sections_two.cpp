/*
 * Checks the reveal's scroll rows, the brightness curve of the overlay pairs and the frames drawn
 * at song positions 1 to 5. The curve tests call their functions directly. The frame tests share a
 * fixture that lends the drawing code an area of two pictures, with the water black and the
 * overlays white, so that an overlay can be found by looking for pixels that are not zero. The
 * real background is copied aside and put back after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pixel/fade_table.h"
#include "section_test_support.h"
#include "sections/ripple.h"
#include "sections/section_two.h"
#include "show/show.h"

namespace {

// The scale is passed by reference and carries the state from call to call. The rows match a scale
// that grows by a tenth each pass and loses its fraction: the 56th pass gives 189, and the 57th,
// near 208, is held at 200.
TEST(SectionTwoReveal, ScrollRowByPass) {
  std::vector<int> expected = {1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,   3,   3,   3,   4,   4,   5,  5,
                               6,  6,  7,  8,  8,  9,  10, 11, 13, 14, 15, 17,  19,  21,  23,  25,  28,  30, 34,
                               37, 41, 45, 49, 54, 60, 66, 72, 80, 88, 97, 106, 117, 129, 142, 156, 171, 189};
  for (int pass = 0; pass < 10; ++pass) expected.push_back(200);
  float scrollScale = 1.0f;
  std::vector<int> rows;
  for (size_t pass = 0; pass < expected.size(); ++pass) rows.push_back(advanceReveal(scrollScale));
  EXPECT_EQ(rows, expected);
}

// The level peaks at 30 on row 32, and the two slopes are not mirror images: row 16 has 14, row 48
// has 15. Rows past 63 take the level of row 63.
TEST(SectionTwoPairs, LevelByRow) {
  const std::vector<int> expected = {0,  0,  0,  0,  1,  1,  2,  3,  4,  5,  6,  7,  9,  10, 12, 13,
                                     14, 16, 17, 19, 20, 22, 23, 24, 25, 26, 27, 28, 28, 29, 29, 29,
                                     30, 29, 29, 29, 28, 28, 27, 26, 25, 24, 23, 22, 20, 19, 17, 16,
                                     15, 13, 12, 10, 9,  7,  6,  5,  4,  3,  2,  1,  1,  0,  0,  0};
  std::vector<int> levels;
  for (uint32_t row = 0; row < 64; ++row) levels.push_back(pairLevel(row));
  EXPECT_EQ(levels, expected);
  EXPECT_EQ(pairLevel(1000), pairLevel(63));
}

class SectionTwoFrame : public ::testing::Test {
 protected:
  std::vector<uint16_t> area = std::vector<uint16_t>(2 * 64000 + 64, 0x1111);  // a guard after the pictures
  // Takes a pointer into area, so it must be declared after it: members are built in the order of
  // their declaration.
  ScopedFrameArea frameArea{area.data()};
  std::vector<uint16_t> savedBackground;

  static void SetUpTestSuite() { buildFadeTable(); }
  void SetUp() override {
    std::fill(SecondBuffer, SecondBuffer + 64000, 0);
    savedBackground.assign(PictureBuffer, PictureBuffer + 64000);
    std::fill(PictureBuffer, PictureBuffer + 64000, 0);  // black water, calm
    resetRipple();
    for (const OverlayPair& pair : OverlayPairs) {
      std::fill(pair.first.pixels, pair.first.pixels + pair.first.width * pair.first.height, 0xFFFF);
      std::fill(pair.second.pixels, pair.second.pixels + pair.second.width * pair.second.height, 0xFFFF);
    }
  }
  void TearDown() override { std::copy(savedBackground.begin(), savedBackground.end(), PictureBuffer); }
  bool lit(int x, int y) const { return SecondBuffer[y * 320 + x] != 0; }
  int litCount() const {
    return static_cast<int>(std::count_if(SecondBuffer, SecondBuffer + 64000, [](uint16_t p) { return p != 0; }));
  }
};

TEST_F(SectionTwoFrame, OverlaysSlideWithTheRow) {
  for (uint32_t position : {1u, 2u, 3u}) {
    const OverlayPair& pair = OverlayPairs[position - 1];
    // Rows 7 and 57 are the first and last with level 3, the lowest level at which the pair is
    // drawn; row 0 has level 0 and must leave the water bare.
    for (uint32_t row : {0u, 7u, 32u, 57u}) {
      drawPairsFrame(status(position, row));
      const int firstPixels = pair.first.width * pair.first.height;
      const int secondPixels = pair.second.width * pair.second.height;
      if (row == 0) {
        EXPECT_EQ(litCount(), 0) << position;
        continue;
      }
      // The first image at (10, row), the second at (row + 20, secondY).
      EXPECT_TRUE(lit(10, row)) << position << ":" << row;
      EXPECT_TRUE(lit(10 + pair.first.width - 1, row + pair.first.height - 1));
      EXPECT_FALSE(lit(9, row));
      EXPECT_FALSE(lit(10, row - 1));
      // The row moves the second image sideways, while its top stays at secondY: at row 57 its
      // left edge is at column 77.
      const int x2 = row + 20, y2 = pair.secondY;
      EXPECT_TRUE(lit(x2, y2)) << position << ":" << row;
      EXPECT_TRUE(lit(x2 + pair.second.width - 1, 198));
      EXPECT_FALSE(lit(x2 - 1, y2));
      EXPECT_FALSE(lit(x2, y2 - 1));
      // Overlapping rectangles would count once; these two never overlap.
      EXPECT_EQ(litCount(), firstPixels + secondPixels);
    }
  }
}

TEST_F(SectionTwoFrame, NoOverlayAtOtherPositionsOrFaintRows) {
  // Rows 6 and 58 have level 2, just too faint to be drawn. Position 4 has no pair, even at the
  // brightest row.
  for (auto [position, row] : {std::pair{4u, 32u}, {1u, 6u}, {2u, 58u}, {3u, 63u}}) {
    drawPairsFrame(status(position, row));
    EXPECT_EQ(litCount(), 0) << position << ":" << row;
  }
}

TEST_F(SectionTwoFrame, LongPatternsStayInsideTheSecondPicture) {
  // At row 300 the first image would begin at pixel 300 * 320 + 10 = 96010 of a 64000-pixel
  // picture. Both the guard behind the pictures and the first picture must keep their 0x1111.
  for (uint32_t position : {1u, 2u, 3u}) drawPairsFrame(status(position, 300));
  EXPECT_TRUE(std::all_of(area.end() - 64, area.end(), [](uint16_t p) { return p == 0x1111; }));
  EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 64000, [](uint16_t p) { return p == 0x1111; }));
}

TEST_F(SectionTwoFrame, FadeAtPositionFive) {
  std::fill(PictureBuffer, PictureBuffer + 64000, 0xFFFF);
  drawWaterFadeFrame(status(4, 63));
  EXPECT_EQ(SecondBuffer[100 * 320], 0xFFFF) << "position 4 shows the water alone";
  // Position 5 goes through the fade table from its first row, so the expected pixel is the
  // table's level 31 and not plain 0xFFFF.
  drawWaterFadeFrame(status(5, 0));
  EXPECT_EQ(SecondBuffer[100 * 320], fadePixel(0xFFFF, 31));
  for (uint32_t row : {62u, 63u, 99u}) {
    // Starting from white makes a row that the fade leaves undrawn show up in the count.
    std::fill(SecondBuffer, SecondBuffer + 64000, 0xFFFF);
    drawWaterFadeFrame(status(5, row));
    EXPECT_EQ(litCount(), 0) << row << ": rows 0 and 199 included";
  }
}

}  // namespace
