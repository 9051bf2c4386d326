/*
 * Tests the tunnel part of the show in three layers: which sprite frame and row belong to a clock
 * or position, how the figure and its shadow are drawn, and how whole frames combine light, fades,
 * sprites and the closing logo. Drawing goes to an area of two 320 x 200 pictures, read back
 * through BackBuffer. The second picture acts as a guard, since rows written past the bottom of
 * the first would land there. Lookup tables are built once per suite, while pixels and scroll
 * state are set again for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pixel/fade_table.h"
#include "section_test_support.h"
#include "sections/section_three.h"
#include "sections/sprites.h"
#include "sections/tunnel.h"
#include "sections/warp.h"
#include "show/show.h"

namespace {

TEST(SectionThreeClock, FrameByClock) {
  std::vector<int> frames;
  // Clocks 0 to 38 cover one full cycle, each of the 19 frames lasting two ticks, plus the return
  // to frame 0 at 38.
  for (uint32_t clock = 0; clock <= 38; ++clock) frames.push_back(spriteFrame(clock));
  std::vector<int> expected;
  for (int f = 0; f < 19; ++f) expected.insert(expected.end(), {f, f});
  expected.push_back(0);
  EXPECT_EQ(frames, expected);
  // The clock is never reset: it keeps cycling past 2^31.
  EXPECT_EQ(spriteFrame(0xFFFFFFFFu), static_cast<int>((0xFFFFFFFFu / 2) % 19));
}

TEST(SectionThreeClock, Positions) {
  struct Case {
    uint32_t position, row;
    int shadow, figure;
  };
  // At position 8 the shadow rises two lines per row, 213 - 2 * 63 = 87, and rows past 63 count as
  // 63. At position 10 the figure does the same from 218, so row 10 gives 198 and row 63 gives 92.
  const Case cases[] = {
      {8, 0, 213, 91}, {8, 6, 201, 91},   {8, 7, 199, 91},  {8, 63, 87, 91},   {8, 90, 87, 91}, {9, 0, 85, 91},
      {9, 63, 85, 91}, {10, 10, 86, 198}, {10, 63, 86, 92}, {10, 500, 86, 92}, {11, 0, 86, 91}, {13, 40, 86, 91},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shadowTop(status(c.position, c.row)), c.shadow) << c.position << ":" << c.row;
    // The figure is checked only from position 10 on; the 91 listed for positions 8 and 9 is a
    // filler.
    if (c.position >= 10) {
      EXPECT_EQ(figureTop(status(c.position, c.row)), c.figure) << c.position << ":" << c.row;
    }
  }
}

class SpriteTest : public ::testing::Test {
 protected:
  std::vector<uint16_t> area = std::vector<uint16_t>(2 * 64000, 0x5555);
  // Members are initialised in declaration order, so area has to stay above this line for its data
  // pointer to be valid.
  ScopedFrameArea frameArea{area.data()};
  static void SetUpTestSuite() { buildFadeTable(); }
  void SetUp() override {
    // Frame f: key everywhere but its left half, which holds f + 1.
    for (int f = 0; f < kSpriteFrameCount; ++f)
      for (int j = 0; j < kSpriteHeight; ++j)
        for (int i = 0; i < kSpriteWidth; ++i)
          SpriteFrames[f * kSpritePixels + j * kSpriteWidth + i] = i < 43 ? static_cast<uint16_t>(f + 1) : kColorKey;
  }
  bool secondUntouched() const {
    return std::all_of(area.begin() + 64000, area.end(), [](uint16_t p) { return p == 0x5555; });
  }
};

TEST_F(SpriteTest, ShadowHalvesUnderOpaquePixelsOnly) {
  struct Case {
    uint16_t under, expected;
  };
  // Halving shifts the whole word right and masks with 0x7BEF, which removes bits that slid into
  // the next channel. 0x0821, with 1 in each channel, becomes 0x0410 and then 0.
  for (Case c : {Case{0xFFFF, 0x7BEF}, Case{0x0000, 0x0000}, Case{0xF800, 0x7800}, Case{0x0821, 0x0000}}) {
    std::fill(area.begin(), area.begin() + 64000, c.under);
    drawSpriteShadow(0, 229, 86);
    EXPECT_EQ(BackBuffer[86 * 320 + 229], c.expected) << std::hex << c.under;
    // Last opaque corner: row 86 + 109 - 1 = 194, column 42. The lines below look one pixel beyond
    // each side.
    EXPECT_EQ(BackBuffer[194 * 320 + 229 + 42], c.expected);
    EXPECT_EQ(BackBuffer[195 * 320 + 229], c.under);
    EXPECT_EQ(BackBuffer[86 * 320 + 229 + 43], c.under) << "key pixel";
    EXPECT_EQ(BackBuffer[85 * 320 + 229], c.under);
    EXPECT_EQ(BackBuffer[86 * 320 + 228], c.under);
  }
}

TEST_F(SpriteTest, FigureCopiesItsFrame) {
  drawSprite(5, 234, 91);
  EXPECT_EQ(BackBuffer[91 * 320 + 234], 6);
  // From row 91 the 109 lines end exactly on the bottom row, 199.
  EXPECT_EQ(BackBuffer[199 * 320 + 234 + 42], 6);
  EXPECT_EQ(BackBuffer[91 * 320 + 234 + 43], 0x5555);
  EXPECT_EQ(BackBuffer[90 * 320 + 234], 0x5555);
  EXPECT_TRUE(secondUntouched());
}

TEST_F(SpriteTest, RowsBelowTheBottomAreSkipped) {
  struct Case {
    int top, rowsShown;
  };
  for (Case c : {Case{213, 0}, Case{201, 0}, Case{200, 0}, Case{199, 1}, Case{198, 2}, Case{150, 50}}) {
    std::fill(area.begin(), area.end(), 0x5555);
    drawSprite(0, 234, c.top);
    drawSpriteShadow(0, 229, c.top);
    int rows = 0;
    // Column 234 is opaque in both the figure, which starts there, and the shadow, which starts at
    // 229, so it counts rows reached by either.
    for (int y = 0; y < 200; ++y) rows += BackBuffer[y * 320 + 234] != 0x5555 ? 1 : 0;
    EXPECT_EQ(rows, c.rowsShown) << c.top;
    EXPECT_TRUE(secondUntouched()) << c.top;
  }
}

class TunnelFrameTest : public SpriteTest {
 protected:
  // This hides the base version instead of adding to it, so the fade table has to be built here as
  // well.
  static void SetUpTestSuite() {
    buildFadeTable();
    buildTunnelMap();
    buildLightMap();
  }
  void SetUp() override {
    // The base SetUp fills the sprite frames, which the figure and shadow tests depend on.
    SpriteTest::SetUp();
    std::fill(std::begin(Texture256), std::end(Texture256), 0xFFFF);
    std::fill(std::begin(ClosingLogo), std::end(ClosingLogo), 0xFFFF);
    // These are globals that outlive a test, so they are zeroed to give each one the same view.
    pathStep = 0;
    scrollU = 0;
    scrollV = 0;
  }
};

TEST_F(TunnelFrameTest, FullLightAndFadeIn) {
  drawTunnelFrame(status(7, 0), 0);
  EXPECT_EQ(BackBuffer[0], fadePixel(0xFFFF, 31));
  // The texture is white throughout, so black at the centre comes from the light alone.
  EXPECT_EQ(BackBuffer[100 * 320 + 160], 0);
  drawTunnelFrame(status(6, 0), 0);
  EXPECT_EQ(BackBuffer[0], 0) << "row 0 of position 6: black";
  drawTunnelFrame(status(6, 63), 0);
  // The light and the fade-in are applied one after the other, each rounding down: red goes from
  // 31 to 30 to 29.
  EXPECT_EQ(BackBuffer[0], fadePixel(fadePixel(0xFFFF, 31), 31));
}

TEST_F(TunnelFrameTest, ShadowAndFigureAtRest) {
  drawTunnelFrame(status(11, 20), 10);  // frame 5
  const uint16_t lit = BackBuffer[0];
  EXPECT_EQ(BackBuffer[91 * 320 + 234], 6) << "figure over the shadow";
  // This pixel lies left of and above the figure, which starts at (234, 91), so the shadow shows
  // uncovered. The light map value shifted right by 5 is the fade level, and the lit pixel is then
  // halved.
  EXPECT_EQ(BackBuffer[86 * 320 + 229], (fadePixel(0xFFFF, LightMap[86 * 320 + 229] >> 5) >> 1) & 0x7BEF);
  EXPECT_NE(lit, 0);
}

TEST_F(TunnelFrameTest, ClosingLogoOverBlackAtTheEnd) {
  drawTunnelFrame(status(13, 62), 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      // The logo is 220 x 106 with its corner at (50, 45). Everything else must be black, the
      // figure and its shadow included.
      const bool logo = x >= 50 && x < 270 && y >= 45 && y < 151;
      ASSERT_EQ(BackBuffer[y * 320 + x], logo ? 0xF79E : 0) << x << "," << y;
    }
  drawTunnelFrame(status(13, 4), 0);
  // At row 4 the scene is at level 29 and the logo at 2; by row 62 they have reached 0 and 31.
  EXPECT_EQ(BackBuffer[45 * 320 + 50], fadePixel(fadePixel(0xFFFF, LightMap[45 * 320 + 50] >> 5), 29))
      << "logo level 2 draws nothing";
}

}  // namespace
