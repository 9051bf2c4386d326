#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sections/ripple.h"

namespace {

class RippleTest : public ::testing::Test {
 protected:
  std::vector<uint16_t> background = std::vector<uint16_t>(64000);
  std::vector<uint16_t> destination = std::vector<uint16_t>(64000, 0xBEEF);
  void SetUp() override {
    resetRipple();
    // Each background pixel holds its own index, so a sample names its source.
    for (int i = 0; i < 64000; ++i) background[i] = static_cast<uint16_t>(i);
  }
  static int countNonZero(const int32_t* field) {
    return static_cast<int>(std::count_if(field, field + kFieldCells, [](int32_t h) { return h != 0; }));
  }
};

TEST_F(RippleTest, CalmSurfaceStaysCalm) {
  for (int step = 0; step < 3; ++step) propagateRipple();
  EXPECT_EQ(countNonZero(currentField), 0);
  EXPECT_EQ(countNonZero(previousField), 0);
}

TEST_F(RippleTest, ResetGivesTheRolesBack) {
  propagateRipple();
  currentField[500] = 7;
  resetRipple();
  EXPECT_EQ(currentField, RippleFields[0]);
  EXPECT_EQ(previousField, RippleFields[1]);
  EXPECT_EQ(countNonZero(RippleFields[0]) + countNonZero(RippleFields[1]), 0);
}

TEST_F(RippleTest, SingleDropOnCalmSurface) {
  struct Drop {
    int x, y;
  };
  for (Drop d : {Drop{1, 2}, Drop{160, 100}, Drop{318, 197}}) {
    resetRipple();
    const int cell = d.y * 320 + d.x;
    currentField[cell] = kDropHeight;
    propagateRipple();
    for (int n : {cell - 1, cell + 1, cell - 320, cell + 320}) EXPECT_EQ(currentField[n], -5953) << d.x << "," << d.y;
    EXPECT_EQ(currentField[cell], 0);
    EXPECT_EQ(countNonZero(currentField), 4);
    // The field with the drop is now the older generation.
    EXPECT_EQ(previousField[cell], kDropHeight);
  }
}

TEST_F(RippleTest, SideEdgesRunIntoTheNeighbouringRows) {
  // A drop at column 0 of row 50 reaches column 319 of row 49 (its left
  // neighbour) and column 1 of row 50.
  currentField[50 * 320] = kDropHeight;
  propagateRipple();
  EXPECT_EQ(currentField[49 * 320 + 319], -5953);
  EXPECT_EQ(currentField[50 * 320 + 1], -5953);
}

TEST_F(RippleTest, DropOnTopOrBottomRowActsOnceThenIsCleared) {
  for (int row : {0, 199}) {
    resetRipple();
    const int cell = row * 320 + 100;
    const int inner = row == 0 ? cell + 320 : cell - 320;
    int32_t* dropField = currentField;
    dropField[cell] = kDropHeight;
    propagateRipple();
    EXPECT_EQ(currentField[inner], -5953) << row;
    propagateRipple();
    EXPECT_EQ(currentField, dropField);
    EXPECT_EQ(dropField[cell], 0) << row;  // cleared as its field came round again
  }
}

TEST_F(RippleTest, DampingFloorsTowardMinusInfinity) {
  // n = (4 * h >> 1) - 0 = 2h for a cell whose four neighbours held h.
  struct Case {
    int32_t h, expected;
  };
  for (Case c : {Case{4, 8}, Case{-4, -7}, Case{8, 15}, Case{-1, -1}}) {
    resetRipple();
    const int cell = 100 * 320 + 100;
    for (int n : {cell - 1, cell + 1, cell - 320, cell + 320}) currentField[n] = c.h;
    propagateRipple();
    const int32_t n = 2 * c.h;
    EXPECT_EQ(currentField[cell], n - (n >> 4)) << c.h;
    EXPECT_EQ(currentField[cell], c.expected) << c.h;
  }
}

TEST_F(RippleTest, CalmRefractionShiftsUpAndLeft) {
  refractFrom(destination.data(), background.data());
  for (int y = 1; y < 199; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(destination[y * 320 + x], (y + 1) * 320 + std::min(x + 1, 319)) << x << "," << y;
    }
  }
  for (int x = 0; x < 320; ++x) {
    EXPECT_EQ(destination[x], 0xBEEF);
    EXPECT_EQ(destination[199 * 320 + x], 0xBEEF);
  }
}

TEST_F(RippleTest, LargeSlopesClampToTheEdges) {
  const int y = 100, x = 50, i = y * 320 + x;
  struct Case {
    int32_t left, right, up, down;
    int sx, sy;
  };
  const Case cases[] = {
      {100000, 0, 100000, 0, 319, 199},  // far right and below
      {0, 100000, 0, 100000, 0, 0},      // far left and above
      {16, 0, 0, -8, 53, 102},           // small slope: dx 2, dy 1
      {-1, 0, 0, 1, 50, 100},            // -1 >> 3 is -1: floor, not zero
  };
  for (const Case& c : cases) {
    resetRipple();
    currentField[i - 1] = c.left;
    currentField[i + 1] = c.right;
    currentField[i - 320] = c.up;
    currentField[i + 320] = c.down;
    refractFrom(destination.data(), background.data());
    EXPECT_EQ(destination[i], c.sy * 320 + c.sx) << c.left << " " << c.right << " " << c.up << " " << c.down;
  }
}

// A rough surface everywhere, slopes from gentle to far past the edges:
// every pixel is the sample its own rule names.
TEST_F(RippleTest, RoughSurfaceSamplesByThePixelRule) {
  uint32_t seed = 7;
  for (int i = 0; i < kFieldCells; ++i) {
    seed = seed * 1664525u + 1013904223u;
    currentField[i] = static_cast<int32_t>(seed >> 8) % (i % 3 == 0 ? 40000 : 300) - (i % 3 == 0 ? 20000 : 150);
  }
  refractFrom(destination.data(), background.data());
  const int32_t* cur = currentField;
  for (int y = 1; y < 199; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int i = y * 320 + x;
      const int sx = std::clamp(x + 1 + ((cur[i - 1] - cur[i + 1]) >> 3), 0, 319);
      const int sy = std::clamp(y + 1 + ((cur[i - 320] - cur[i + 320]) >> 3), 0, 199);
      ASSERT_EQ(destination[i], sy * 320 + sx) << x << "," << y;
    }
  }
}

TEST_F(RippleTest, StepDrawsFromTheGenerator) {
  // A step always advances the wave; over many steps some drops land.
  int drops = 0;
  for (int step = 0; step < 200; ++step) {
    const int32_t* before = currentField;
    dropRandom();
    drops += std::count(before, before + kFieldCells, kDropHeight) > 0 ? 1 : 0;
    propagateRipple();
  }
  EXPECT_GT(drops, 5);
  EXPECT_LT(drops, 60);
}

}  // namespace
