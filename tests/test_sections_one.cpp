#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pixel/fade_table.h"
#include "section_test_support.h"
#include "sections/section_one.h"
#include "sections/warp.h"
#include "show/show.h"

namespace {

struct LevelCase {
  uint32_t position, row;
  uint8_t level;
};

TEST(SectionOneLevels, Caption) {
  const LevelCase cases[] = {
      {0, 0, 0},    {0, 5, 2},   {0, 6, 3},  {0, 63, 31},  // fades in, shows from row 6
      {1, 0, 31},   {1, 57, 3},  {1, 58, 2}, {1, 63, 0},   // fades out, shows up to row 57
      {0, 200, 31}, {1, 200, 0},                           // longer patterns count as row 63
  };
  for (const LevelCase& c : cases)
    EXPECT_EQ(captionLevel(status(c.position, c.row)), c.level) << c.position << ":" << c.row;
}

TEST(SectionOneLevels, Logo) {
  const LevelCase cases[] = {
      {2, 0, 0},   {2, 8, 0},   {2, 10, 2},   {2, 11, 3}, {2, 14, 6},
      {2, 39, 31}, {2, 63, 31}, {2, 500, 31}, {3, 0, 31}, {4, 63, 31},
  };
  for (const LevelCase& c : cases)
    EXPECT_EQ(logoLevel(status(c.position, c.row)), c.level) << c.position << ":" << c.row;
}

class SectionOneFrame : public ::testing::Test {
 protected:
  std::vector<uint16_t> area = std::vector<uint16_t>(2 * 64000, 0);
  ScopedFrameArea frameArea{area.data()};
  std::vector<uint16_t> warpOnly;

  static void SetUpTestSuite() {
    buildFadeTable();
    buildWarpTables();
    buildWarpPath();
  }
  void SetUp() override {
    // A texture with no black texel, so any blend or fade shows.
    for (int t = 0; t < 65536; ++t) Texture256[t] = static_cast<uint16_t>(0x4208 | (t & 0x1F));
    std::fill(std::begin(PresPicture), std::end(PresPicture), 0xFFFF);
    std::fill(std::begin(TitleLogo), std::end(TitleLogo), 0xFFFF);
    pathStep = 17;
    scrollU = 3;
    scrollV = 9;
    renderWarpCoords();
    mapTexture();
    warpOnly.assign(area.begin(), area.begin() + 64000);
  }
  // Bounding box of the pixels that differ from the plain warp.
  void changedBox(int* left, int* top, int* right, int* bottom) const {
    *left = 320, *top = 200, *right = -1, *bottom = -1;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        if (area[y * 320 + x] != warpOnly[y * 320 + x]) {
          *left = std::min(*left, x), *right = std::max(*right, x);
          *top = std::min(*top, y), *bottom = std::max(*bottom, y);
        }
  }
};

TEST_F(SectionOneFrame, CaptionSitsAtItsPlaceAndNeedsLevelThree) {
  drawCaptionFrame(2);
  int l, t, r, b;
  changedBox(&l, &t, &r, &b);
  EXPECT_EQ(r, -1) << "level 2 shows the warp alone";
  drawCaptionFrame(3);
  changedBox(&l, &t, &r, &b);
  EXPECT_EQ(l, 35);
  EXPECT_EQ(t, 85);
  EXPECT_EQ(r, 281);
  EXPECT_EQ(b, 119);
}

TEST_F(SectionOneFrame, LogoJittersAndLeavesItsEchoBehind) {
  logoPlace = {56, 50};
  for (int pass = 0; pass < 40; ++pass) {
    const LogoPlace previous = logoPlace;
    drawLogoFrame(status(3, 0));
    ASSERT_GE(logoPlace.x, 56);
    ASSERT_LE(logoPlace.x, 61);
    ASSERT_GE(logoPlace.y, 50);
    ASSERT_LE(logoPlace.y, 55);
    // Both rectangles and nothing else changed.
    int l, t, r, b;
    changedBox(&l, &t, &r, &b);
    EXPECT_EQ(l, std::min(previous.x, logoPlace.x));
    EXPECT_EQ(t, std::min(previous.y, logoPlace.y));
    EXPECT_EQ(r, std::max(previous.x, logoPlace.x) + 203);
    EXPECT_EQ(b, std::max(previous.y, logoPlace.y) + 96);
    // The new logo at full level covers the echo: its top-left pixel shows
    // white at 31/32.
    EXPECT_EQ(area[logoPlace.y * 320 + logoPlace.x], 0xF79E);
  }
}

TEST_F(SectionOneFrame, EchoAtHalfLevelWhereTheLogoWas) {
  // Row 20 of position 2: logo 12, echo 6. Look at a pixel of the echo that
  // the new logo does not cover.
  logoPlace = {56, 50};
  drawLogoFrame(status(2, 20));
  int checked = 0;
  for (int pass = 0; pass < 20; ++pass) {
    const LogoPlace echo = logoPlace;
    drawLogoFrame(status(2, 20));
    const LogoPlace logo = logoPlace;
    int x = -1, y = -1;
    if (logo.x > echo.x)
      x = echo.x, y = echo.y + 48;
    else if (logo.x < echo.x)
      x = echo.x + 203, y = echo.y + 48;
    else if (logo.y > echo.y)
      x = echo.x + 100, y = echo.y;
    else if (logo.y < echo.y)
      x = echo.x + 100, y = echo.y + 96;
    if (x < 0) continue;
    const int i = y * 320 + x;
    EXPECT_EQ(area[i], static_cast<uint16_t>(fadePixel(warpOnly[i], 25) + fadePixel(0xFFFF, 6)));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(SectionOneFrame, FadeAtPositionFourBlacksOutLast) {
  logoPlace = {56, 50};
  for (uint32_t row : {62u, 63u, 90u}) {
    drawLogoFrame(status(4, row));
    EXPECT_TRUE(std::all_of(area.begin(), area.begin() + 64000, [](uint16_t p) { return p == 0; })) << row;
  }
  drawLogoFrame(status(4, 0));  // level 31: the frame keeps nearly all
  EXPECT_EQ(area[logoPlace.y * 320 + logoPlace.x], fadePixel(0xF79E, 31));
  // Nothing spills into the second picture.
  EXPECT_TRUE(std::all_of(area.begin() + 64000, area.end(), [](uint16_t p) { return p == 0; }));
}

}  // namespace
