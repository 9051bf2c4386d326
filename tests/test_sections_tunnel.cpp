/*
 * Checks the tunnel's coordinate map and light map cell by cell, then the scroll step, then two
 * ways of drawing a lit frame against each other. The tables are built once for the suite, while
 * pathStep, scrollU and scrollV are globals changed by stepTunnel, so they go back to zero before
 * each test. Tests that draw point BackBuffer at a vector of 64000 pixels and put the old pointer
 * back at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pixel/fade_table.h"
#include "sections/tunnel.h"
#include "sections/warp.h"
#include "show/show.h"

namespace {

class TunnelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    buildFadeTable();
    buildTunnelMap();
    buildLightMap();
  }
  void SetUp() override {
    pathStep = 0;
    scrollU = 0;
    scrollV = 0;
  }
};

TEST_F(TunnelTest, TunnelMapEntries) {
  struct Entry {
    int x, y;
    uint8_t angle, depth;
  };
  const Entry entries[] = {
      {160, 100, 0, 0},                      // centre: no division
      {160, 110, 0, 88},                     // 6000 / 10 = 600, low byte 88
      {160, 90, 128, 200}, {0, 0, 170, 31},  // angle -86
      {319, 199, 41, 10},
  };
  for (const Entry& e : entries) {
    // A map cell holds the angle in its high byte and the depth in its low byte.
    const uint16_t t = TexCoordMap[e.y * 320 + e.x];
    EXPECT_EQ(t >> 8, e.angle) << e.x << "," << e.y;
    EXPECT_EQ(t & 0xFF, e.depth) << e.x << "," << e.y;
  }
}

// With dx as the first argument, straight down from the centre is angle 0 and straight up is pi,
// stored as 128.
TEST_F(TunnelTest, AngleFollowsAtan2OfDxThenDy) {
  // Right of the centre is +pi/2 (64), left -pi/2 (-64 = 192).
  EXPECT_EQ(TexCoordMap[100 * 320 + 170] >> 8, 64);
  EXPECT_EQ(TexCoordMap[100 * 320 + 150] >> 8, 192);
}

TEST_F(TunnelTest, LightMapEntries) {
  struct Entry {
    int x, y;
    uint16_t value;
  };
  const Entry entries[] = {
      {160, 100, 0}, {161, 101, 32}, {160, 110, 64}, {160, 10, 512}, {0, 0, 992}, {319, 199, 992},
  };
  for (const Entry& e : entries) EXPECT_EQ(LightMap[e.y * 320 + e.x], e.value) << e.x << "," << e.y;
  // A light value is a fade level from 0 to 31 times 32, so 512 means level 16 and 992 level 31.
  for (int n = 0; n < 64000; ++n) {
    ASSERT_EQ(LightMap[n] % 32, 0);
    ASSERT_LE(LightMap[n], 992);
  }
}

TEST_F(TunnelTest, StepTakesTheAngleBeforeTheIncrement) {
  stepTunnel();
  EXPECT_EQ(scrollV, 254);
  EXPECT_EQ(scrollU, 4);
  EXPECT_EQ(pathStep, 1);
  // This makes 129 passes in all, so the last one works from counter value 128.
  for (int pass = 2; pass <= 129; ++pass) stepTunnel();
  EXPECT_EQ(scrollV, 0);  // counter 128
}

TEST_F(TunnelTest, DepthScrollWrapsAfterSixtyFourPasses) {
  // Each pass adds 4, so 63 passes give 252 and the next reaches 256, which is 0 in a byte.
  for (int pass = 1; pass <= 63; ++pass) stepTunnel();
  EXPECT_EQ(scrollU, 252);
  stepTunnel();
  EXPECT_EQ(scrollU, 0);
}

TEST_F(TunnelTest, LightFadesEachPixelToItsLevel) {
  std::vector<uint16_t> back(64000, 0xFFFF);
  uint16_t* saved = BackBuffer;
  BackBuffer = back.data();
  applyLight();
  EXPECT_EQ(back[100 * 320 + 160], 0);
  EXPECT_EQ(back[0], fadePixel(0xFFFF, 31));
  EXPECT_EQ(back[10 * 320 + 160], fadePixel(0xFFFF, 16));
  BackBuffer = saved;
}

// Lighting inside the texture pass gives what the two passes give, for a
// texture that holds every pixel value and scrolls through it.
TEST_F(TunnelTest, LitTextureIsTheTextureThenTheLight) {
  std::vector<uint16_t> back(64000), twoPasses(64000);
  uint16_t* saved = BackBuffer;
  BackBuffer = back.data();
  // The multiplier is odd, so the 65536 products differ in their low 16 bits and each pixel value
  // occurs once.
  for (int t = 0; t < 65536; ++t) Texture256[t] = static_cast<uint16_t>(t * 40503u + 17);
  for (int pass = 0; pass < 64; ++pass) {
    for (int step = 0; step < 4; ++step) stepTunnel();
    mapTextureInto(twoPasses.data());
    applyLightTo(twoPasses.data());
    mapLitTunnel();
    ASSERT_EQ(back, twoPasses) << "pass " << pass;
  }
  BackBuffer = saved;
}

}  // namespace
