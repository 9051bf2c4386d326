#include <gtest/gtest.h>

#include <vector>

#include "sections/warp.h"
#include "show/show.h"

namespace {

class WarpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    buildWarpTables();
    buildWarpPath();
  }
  void SetUp() override {
    pathStep = 0;
    scrollU = 0;
    scrollV = 0;
  }
  static uint8_t u(int i, int j) { return WarpTableU[i * 400 + j]; }
  static uint8_t v(int i, int j) { return WarpTableV[i * 400 + j]; }
};

// The accessors read i * 400 + j, so these cells also pin the column-major layout.
TEST_F(WarpTest, TableCells) {
  struct Cell {
    int i, j;
    uint8_t u, v;
  };
  const Cell cells[] = {
      {0, 0, 48, 48},        // c = 0.625
      {128, 128, 128, 128},  // the fixed point, whatever c is
      {384, 100, 0, 114},    // c = 0.5: U is 256, stored as its low byte
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(u(c.i, c.j), c.u) << c.i << "," << c.j;
    EXPECT_EQ(v(c.i, c.j), c.v) << c.i << "," << c.j;
  }
}

TEST_F(WarpTest, PathEntries) {
  struct Entry {
    int step;
    uint16_t x, y;
  };
  const Entry entries[] = {{0, 192, 100}, {64, 96, 200}, {128, 0, 100}, {192, 95, 0}};
  for (const Entry& e : entries) {
    EXPECT_EQ(WarpPathX[e.step], e.x) << e.step;
    EXPECT_EQ(WarpPathY[e.step], e.y) << e.step;
  }
  for (int k = 0; k < 256; ++k) {
    ASSERT_LE(WarpPathX[k], 192);
    ASSERT_LE(WarpPathY[k], 200);
  }
}

TEST_F(WarpTest, ScrollFollowsTheStep) {
  stepWarp();
  EXPECT_EQ(pathStep, 1);
  EXPECT_EQ(scrollU, 253);
  EXPECT_EQ(scrollV, 130);
  pathStep = 127;
  stepWarp();
  EXPECT_EQ(scrollU, 0);
  EXPECT_EQ(scrollV, 127);
  pathStep = 255;
  stepWarp();  // wraps to step 0
  EXPECT_EQ(pathStep, 0);
  EXPECT_EQ(scrollU, 254);
  EXPECT_EQ(scrollV, 127);
}

// Every pixel of every step of the path, against the column-major tables.
TEST_F(WarpTest, RenderTakesTheWindowAtThePathOffset) {
  for (int step = 0; step < 256; ++step) {
    pathStep = static_cast<uint8_t>(step);
    renderWarpCoords();
    const int ox = WarpPathX[step], oy = WarpPathY[step];
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint16_t expected = static_cast<uint16_t>(v(ox + x, oy + y) << 8 | u(ox + x, oy + y));
        if (TexCoordMap[y * 320 + x] != expected && wrong++ == 0)
          ADD_FAILURE() << "step " << step << ": " << x << "," << y;
      }
    ASSERT_EQ(wrong, 0) << "step " << step;
  }
}

TEST_F(WarpTest, MapTextureWrapsCoordinatesAndScroll) {
  std::vector<uint16_t> back(64000, 0xDEAD);
  uint16_t* saved = BackBuffer;
  BackBuffer = back.data();
  for (int t = 0; t < 65536; ++t) Texture256[t] = static_cast<uint16_t>(t);  // texel value = v << 8 | u
  TexCoordMap[0] = 250;                                                      // column 250, row 0
  TexCoordMap[1] = static_cast<uint16_t>(200 << 8 | 3);
  for (int n = 2; n < 64000; ++n) TexCoordMap[n] = static_cast<uint16_t>(n);
  scrollU = 10;
  scrollV = 100;
  mapTexture();
  EXPECT_EQ(back[0], (100 << 8) | 4);  // 250 + 10 wraps to 4
  EXPECT_EQ(back[1], (44 << 8) | 13);  // 200 + 100 wraps to 44
  EXPECT_EQ(back[63999], ((63999 >> 8) + 100) % 256 << 8 | ((63999 & 0xFF) + 10) % 256);
  BackBuffer = saved;
}

// The frame read in place from the packed table is the frame drawn through
// the coordinate map, at every step of the path and scrolls that wrap.
TEST_F(WarpTest, MapWarpDrawsWhatTheMapDraws) {
  std::vector<uint16_t> viaMap(64000), inPlace(64000);
  for (int t = 0; t < 65536; ++t) Texture256[t] = static_cast<uint16_t>(t * 40503u);
  for (int step = 0; step < 256; ++step) {
    pathStep = static_cast<uint8_t>(step);
    scrollU = static_cast<uint8_t>(step * 7);
    scrollV = static_cast<uint8_t>(255 - step * 3);
    renderWarpCoords();
    mapTextureInto(viaMap.data());
    mapWarpInto(inPlace.data());
    ASSERT_EQ(inPlace, viaMap) << "step " << step;
  }
}

}  // namespace
