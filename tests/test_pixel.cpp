/*
 * Checks RGB565 fading and keyed blending against values worked out by hand and against the fade
 * table. The table is built once per suite, then fadePixel is pinned to the channel arithmetic for
 * every pixel and level from 0 to 32. With that settled, fadePixel serves as the reference for
 * scalePixel, scalePixelBy, fadeBuffer and blendKeyed. The buffer tests work on a 320 x 200
 * picture held as 64000 words, so pixel (x, y) is at y * 320 + x.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pixel/blits.h"
#include "pixel/fade_table.h"

namespace {

constexpr uint16_t kKey = 0x07E0;
constexpr uint16_t kWhite = 0xFFFF;

// Packs 5-bit red, 6-bit green and 5-bit blue without masking, so each argument must already fit
// its field or it spills into the next.
uint16_t rgb(int r, int g, int b) { return static_cast<uint16_t>(r << 11 | g << 5 | b); }

class PixelTest : public ::testing::Test {
 protected:
  // gtest runs this before the first test of each suite and derived fixtures inherit it, so
  // BlendTest also starts with a filled table.
  static void SetUpTestSuite() { buildFadeTable(); }
};

struct FadeCase {
  uint16_t pixel;
  uint8_t level;
  uint16_t expected;
};

TEST_F(PixelTest, FadePixelCases) {
  const FadeCase cases[] = {
      {kWhite, 32, rgb(31, 62, 31)},  // green loses its lowest bit
      {kWhite, 16, 0x7BEF},
      {kWhite, 0, 0},
      {0x1234, 0, 0},
      {rgb(1, 0, 0), 31, 0},
      {rgb(0, 0, 1), 31, 0},
      {rgb(1, 0, 0), 32, rgb(1, 0, 0)},
      {rgb(0, 1, 0), 32, 0},  // a 6-bit green of 1 vanishes at every level
      {rgb(0, 1, 0), 16, 0},
      {rgb(31, 63, 31), 31, rgb(30, 60, 30)},
  };
  for (const FadeCase& c : cases) {
    // The level is cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(fadePixel(c.pixel, c.level), c.expected) << std::hex << c.pixel << " level " << std::dec << int(c.level);
  }
}

TEST_F(PixelTest, FadePixelScalesEachChannelForEveryPixelAndLevel) {
  for (int level = 0; level <= 32; ++level) {
    // The counter is 32 bits wide because a uint16_t would wrap to 0 before reaching 65536 and the
    // loop would never end.
    for (uint32_t p = 0; p < 65536; ++p) {
      const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      // Green drops its lowest bit before scaling, so the order matters: 63 at level 31 gives 31 *
      // 31 / 16 = 60, while 63 * 31 / 32 would give 61.
      const uint16_t expected = rgb(r * level / 32, ((g >> 1) * level) / 16, b * level / 32);
      ASSERT_EQ(fadePixel(static_cast<uint16_t>(p), static_cast<uint8_t>(level)), expected) << p << " " << level;
    }
  }
}

// The pixel loops compute what the table holds; the table stays the
// definition, so every pixel at every level the program uses is checked.
TEST_F(PixelTest, ScalePixelGivesTheTableValueForEveryPixelAndLevel) {
  for (uint16_t level = 0; level <= 32; ++level) {
    for (uint32_t p = 0; p < 65536; ++p) {
      ASSERT_EQ(scalePixel(static_cast<uint16_t>(p), level), fadePixel(static_cast<uint16_t>(p), uint8_t(level)))
          << p << " " << level;
    }
  }
}

TEST_F(PixelTest, ScalePixelByAFractionIsScalePixelBelowFull) {
  // Stops at 31, so the fraction form is held to scalePixel only below full level.
  for (uint16_t level = 0; level < 32; ++level) {
    const uint16_t fraction = levelFraction(level);
    for (uint32_t p = 0; p < 65536; ++p) {
      ASSERT_EQ(scalePixelBy(static_cast<uint16_t>(p), fraction), scalePixel(static_cast<uint16_t>(p), level))
          << p << " " << level;
    }
  }
}

TEST_F(PixelTest, FadeTableLayout) {
  // 65536 red-blue entries plus 63 green rows of 32: 65536 + 2016 = 67552. Row 62 with g 31,
  // checked below, is therefore the very last entry.
  EXPECT_EQ(kFadeTableEntries, 67552);
  // Level field 63 of the red-blue half is never filled.
  EXPECT_EQ(FadeTable[31 << 11 | 63 << 5 | 31], 0);
  // Green half: row of level 62, g 31.
  EXPECT_EQ(FadeTable[65536 + 62 * 32 + 31], static_cast<uint16_t>(((31 * 62) / 16) << 5));
  // Levels above 32 are filled by the same formula (their results overflow).
  EXPECT_EQ(FadeTable[1 << 11 | 40 << 5 | 31], static_cast<uint16_t>((40 / 32) << 11 | (31 * 40) / 32));
}

class BlendTest : public PixelTest {
 protected:
  std::vector<uint16_t> picture = std::vector<uint16_t>(64000);
  void fillPattern() {
    // The product wraps modulo 2^32 and its upper half becomes the pixel, so i = 1 gives 0x9E37.
    // The pattern is the same on each call, which lets a test refill the picture and compare
    // again.
    for (int i = 0; i < 64000; ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  }
};

TEST_F(BlendTest, LevelsBelowThreeDrawNothing) {
  const std::vector<uint16_t> image(10 * 4, kWhite);
  // Level 3 is included as the contrast: without it, a blend that never drew would pass.
  for (uint8_t level : {0, 1, 2, 3}) {
    fillPattern();
    const std::vector<uint16_t> before = picture;
    blendKeyed(picture.data(), 40, 30, image.data(), 10, 4, level);
    if (level < 3) {
      EXPECT_EQ(picture, before) << int(level);
    } else {
      EXPECT_NE(picture, before);
    }
  }
}

TEST_F(BlendTest, AllKeyImageChangesNothing) {
  const std::vector<uint16_t> image(255 * 20, kKey);
  fillPattern();
  const std::vector<uint16_t> before = picture;
  // Column 65 plus width 255 ends exactly at the right edge, 320.
  for (uint8_t level : {3, 16, 31}) blendKeyed(picture.data(), 65, 100, image.data(), 255, 20, level);
  EXPECT_EQ(picture, before);
}

TEST_F(BlendTest, LevelThirtyOneShowsTheImageWhateverLayUnder) {
  const std::vector<uint16_t> image(8 * 2, kWhite);
  // At level 31 the old pixel gets weight 31 - 31 = 0. The key colour is among the backgrounds
  // because only key pixels in the image are skipped, not those already in the picture.
  for (uint16_t under : {uint16_t{0}, kWhite, uint16_t{0x1234}, kKey}) {
    std::fill(picture.begin(), picture.end(), under);
    blendKeyed(picture.data(), 0, 0, image.data(), 8, 2, 31);
    EXPECT_EQ(picture[0], rgb(30, 60, 30)) << std::hex << under;
    EXPECT_EQ(picture[320 + 7], rgb(30, 60, 30));
  }
}

TEST_F(BlendTest, MixesBothSidesAndKeepsKeyedPixels) {
  // 2 x 2 image: one key pixel; level 16 mixes 15/32 of white under with
  // 16/32 of white on top.
  const uint16_t image[4] = {kWhite, kKey, kWhite, kWhite};
  std::fill(picture.begin(), picture.end(), kWhite);
  blendKeyed(picture.data(), 100, 50, image, 2, 2, 16);
  // The channels add up to red 14 + 15 = 29, green 29 + 31 = 60 and blue 29. The two weights sum
  // to 31 of 32, so no channel can carry into its neighbour.
  const uint16_t mixed = static_cast<uint16_t>(fadePixel(kWhite, 15) + fadePixel(kWhite, 16));
  EXPECT_EQ(picture[50 * 320 + 100], mixed);
  EXPECT_EQ(picture[50 * 320 + 101], kWhite);
  EXPECT_EQ(picture[51 * 320 + 100], mixed);
  EXPECT_EQ(picture[51 * 320 + 101], mixed);
}

TEST_F(BlendTest, ChangesOnlyItsRectangle) {
  constexpr int x = 35, y = 85, w = 247, h = 35;
  const std::vector<uint16_t> image(w * h, kWhite);
  fillPattern();
  const std::vector<uint16_t> before = picture;
  blendKeyed(picture.data(), x, y, image.data(), w, h, 20);
  for (int row = 0; row < 200; ++row) {
    for (int column = 0; column < 320; ++column) {
      const bool inside = row >= y && row < y + h && column >= x && column < x + w;
      const int i = row * 320 + column;
      if (inside) {
        // Level 20 leaves 31 - 20 = 11 for the old pixel, which has to come from the copy because
        // the picture has been overwritten.
        ASSERT_EQ(picture[i], static_cast<uint16_t>(fadePixel(before[i], 11) + fadePixel(kWhite, 20)));
      } else {
        ASSERT_EQ(picture[i], before[i]) << column << "," << row;
      }
    }
  }
}

TEST_F(BlendTest, FadeBufferFullAndZero) {
  fillPattern();
  std::vector<uint16_t> expected = picture;
  // Full level still clears bit 5, the lowest green bit, so fading at 32 is not an exact copy.
  for (uint16_t& p : expected) p = static_cast<uint16_t>(p & ~0x0020);
  fadeBuffer(picture.data(), 32);
  EXPECT_EQ(picture, expected);
  fadeBuffer(picture.data(), 0);
  EXPECT_EQ(picture, std::vector<uint16_t>(64000, 0));
}

TEST_F(BlendTest, FadeBufferCompounds) {
  std::fill(picture.begin(), picture.end(), kWhite);
  fadeBuffer(picture.data(), 16);
  fadeBuffer(picture.data(), 16);
  EXPECT_EQ(picture[12345], fadePixel(0x7BEF, 16));
  // The second pass starts from the rounded result of the first: red 31 becomes 15, then 7, and
  // green 63 becomes 31, then 15.
  EXPECT_EQ(picture[12345], rgb(7, 15, 7));
}

// The whole loops against the table, pixel by pixel: every pixel value
// passes through fadeBuffer at every level, and blendKeyed runs over rows
// of odd widths with keyed pixels scattered through them.
TEST_F(BlendTest, LoopsMatchTheTableForEveryPixelValue) {
  for (int level = 0; level <= 32; ++level) {
    // One picture holds 64000 of the 65536 values. The second pass starts at 64000 and wraps past
    // 65535 to 0, which covers the rest.
    for (uint32_t first : {0u, 64000u}) {
      for (int i = 0; i < 64000; ++i) picture[i] = static_cast<uint16_t>(first + i);
      fadeBuffer(picture.data(), uint8_t(level));
      for (int i = 0; i < 64000; ++i)
        ASSERT_EQ(picture[i], fadePixel(uint16_t(first + i), uint8_t(level))) << first + i << " " << level;
    }
  }
  std::vector<uint16_t> image(255 * 40);
  for (size_t i = 0; i < image.size(); ++i) image[i] = i % 7 == 3 ? kKey : static_cast<uint16_t>(i * 40503u + 17);
  // None of these widths is a multiple of 7, so the key pixels fall in different columns from row
  // to row. Narrower widths read the front of the same image with rows packed at that width.
  for (int width : {1, 15, 33, 255}) {
    // Starts at 3 because lower levels draw nothing, which the mixing formula below does not
    // model.
    for (int level = 3; level <= 31; ++level) {
      fillPattern();
      std::vector<uint16_t> expected = picture;
      for (int r = 0; r < 40; ++r) {
        for (int c = 0; c < width; ++c) {
          const uint16_t s = image[size_t(r) * width + c];
          // The left edge moves with the width, from column 64 for width 1 to column 1 for width
          // 255. As d is a reference, the old value is read before it is replaced.
          uint16_t& d = expected[size_t(7 + r) * 320 + 64 - width / 4 + c];
          if (s != kKey) d = uint16_t(fadePixel(d, uint8_t(31 - level)) + fadePixel(s, uint8_t(level)));
        }
      }
      blendKeyed(picture.data(), uint16_t(64 - width / 4), 7, image.data(), uint8_t(width), 40, uint8_t(level));
      ASSERT_EQ(picture, expected) << width << " " << level;
    }
  }
}

}  // namespace
