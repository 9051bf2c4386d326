// The looks and the whole-number fit, against figures worked out here on
// their own: the sRGB curve from its formula, the CRT's rows and stripes
// from its stated figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/look.h"

namespace host {
namespace {

uint16_t rgb565(int r, int g, int b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }
int red(uint32_t v) { return int(v >> 16) & 255; }
int green(uint32_t v) { return int(v >> 8) & 255; }
int blue(uint32_t v) { return int(v) & 255; }
double toLight(int v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
int fromLight(double l) {
  l = std::min(1.0, std::max(0.0, l));
  double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return int(std::lround(c * 255));
}
// The widening of a 565 channel, by its own formula.
int wide5(int v) { return v << 3 | v >> 2; }
int wide6(int v) { return v << 2 | v >> 4; }

struct Picture {
  int w, h;
  std::vector<uint16_t> p;
};
struct Output {
  int w, h;
  std::vector<uint32_t> p;
  uint32_t at(int x, int y) const { return p[size_t(y) * w + x]; }
};

Output draw(Look look, const Picture& in, int dw, int dh, Look* drawn = nullptr) {
  Output out{dw, dh, std::vector<uint32_t>(size_t(dw) * dh, 0xDEADBEEF)};
  LookRenderer renderer(look);
  Look got = renderer.draw(in.p.data(), in.w, in.h, in.w, out.p.data(), dw, dh, dw);
  if (drawn) *drawn = got;
  return out;
}

Picture pattern(int w, int h) {
  Picture pic{w, h, std::vector<uint16_t>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pic.p[size_t(y) * w + x] = rgb565((x * 53 + y * 17) & 255, (x * 29) & 255, (y * 71 + x * 7) & 255);
  return pic;
}

double meanLight(const Output& o) {
  double sum = 0;
  for (uint32_t v : o.p) sum += toLight(red(v)) + toLight(green(v)) + toLight(blue(v));
  return sum / (3.0 * o.p.size());
}

TEST(HostLook, PixelIsTheSourcePixelUnderEachCentre) {
  Picture pic = pattern(5, 3);
  for (auto [dw, dh] : {std::pair{10, 6}, {7, 5}, {16, 11}}) {
    Output o = draw(Look::kPixel, pic, dw, dh);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        int sx = int((x + 0.5) * pic.w / dw), sy = int((y + 0.5) * pic.h / dh);
        uint16_t s = pic.p[size_t(sy) * pic.w + sx];
        uint32_t v = o.at(x, y);
        ASSERT_EQ(red(v), wide5(s >> 11)) << dw << "x" << dh << " at " << x << "," << y;
        ASSERT_EQ(green(v), wide6((s >> 5) & 63));
        ASSERT_EQ(blue(v), wide5(s & 31));
      }
  }
}

TEST(HostLook, SharpIsPixelAtWholeScalesAndEvenBlocksBetween) {
  Picture pic = pattern(8, 5);
  for (auto [dw, dh] : {std::pair{16, 10}, {24, 20}, {8, 5}}) {
    EXPECT_EQ(draw(Look::kSharp, pic, dw, dh).p, draw(Look::kPixel, pic, dw, dh).p) << dw << "x" << dh;
  }
  // Black and white columns stretched 4.5, 5.4 and 3.7 times. Each output
  // column's light goes to the white source column beside it and the rest
  // to the black one: every source column then covers the same width.
  Picture bars{10, 1, std::vector<uint16_t>(10)};
  for (int x = 0; x < 10; ++x) bars.p[size_t(x)] = x % 2 ? 0xFFFF : 0;
  for (int dw : {45, 54, 37}) {
    Output o = draw(Look::kSharp, bars, dw, 1);
    std::vector<double> width(10, 0.0);
    for (int x = 0; x < dw; ++x) {
      double light = toLight(red(o.at(x, 0)));
      double at = (x + 0.5) * 10 / dw - 0.5;
      int left = std::max(0, std::min(9, int(std::floor(at)))), right = std::min(9, left + 1);
      if (at < 0) right = left;
      int white = left % 2 ? left : right, black = left % 2 ? right : left;
      if (white == black) {
        width[size_t(white)] += 1;
        continue;
      }
      width[size_t(white)] += light;
      width[size_t(black)] += 1 - light;
    }
    double fewest = *std::min_element(width.begin(), width.end()), most = *std::max_element(width.begin(), width.end());
    // Within one pixel is the promise; nearest pixels already keep that
    // (4 and 5 wide), so the even widths are held to a quarter.
    EXPECT_LE(most - fewest, 0.25) << dw;
  }
  // The mixing is in linear light: half of white on black is 0.5 of the
  // light (188), not half the code (128).
  Picture two{2, 1, {0, 0xFFFF}};
  Output o = draw(Look::kSharp, two, 3, 1);  // k = 1: the middle column half way
  EXPECT_NEAR(red(o.at(1, 0)), fromLight(0.5), 1);
}

// Sharp on a picture of noise, every output pixel against the look's own
// definition worked out here in doubles: enlarged by the whole number at
// or above the scale, each output centre read between the two enlarged
// pixels beside it, across and then down, in linear light. Whole scales
// across with rows mixed (made at the source's width, then spread), and
// mixes both ways.
TEST(HostLook, SharpIsTheLinearMixOfTheWholeEnlargement) {
  Picture pic{9, 7, std::vector<uint16_t>(63)};
  uint32_t state = 99;
  for (uint16_t& p : pic.p) p = uint16_t((state = state * 1103515245u + 12345u) >> 16);
  // The source pixels either side of an output centre, and the second one's share.
  struct Between {
    int s0, s1;
    double w;
  };
  auto between = [](int i, int in, int out) {
    int k = (out + in - 1) / in;
    double at = (i + 0.5) * in * k / out - 0.5;
    int i0 = std::max(0, int(std::floor(at)));
    double w = at <= 0 ? 0 : at - i0;
    int s0 = std::min(i0, in * k - 1) / k, s1 = std::min(i0 + 1, in * k - 1) / k;
    return Between{s0, s1, s0 == s1 ? 0.0 : w};
  };
  auto lightOf = [&](int x, int y, int c) {
    uint16_t s = pic.p[size_t(y) * pic.w + x];
    int v = c == 0 ? wide5(s >> 11) : c == 1 ? wide6((s >> 5) & 63) : wide5(s & 31);
    return toLight(v);
  };
  for (auto [dw, dh] : {std::pair{27, 25}, {27, 40}, {20, 16}, {31, 13}}) {
    Output o = draw(Look::kSharp, pic, dw, dh);
    for (int y = 0; y < dh; ++y) {
      Between r = between(y, pic.h, dh);
      for (int x = 0; x < dw; ++x) {
        Between c = between(x, pic.w, dw);
        const int got[3] = {red(o.at(x, y)), green(o.at(x, y)), blue(o.at(x, y))};
        for (int ch = 0; ch < 3; ++ch) {
          // Each row's mix across is a code of its own before the rows mix.
          auto across = [&](int sy) {
            return toLight(fromLight(lightOf(c.s0, sy, ch) * (1 - c.w) + lightOf(c.s1, sy, ch) * c.w));
          };
          double want = across(r.s0) * (1 - r.w) + across(r.s1) * r.w;
          ASSERT_NEAR(got[ch], fromLight(want), 2) << dw << "x" << dh << " at " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

// The CRT on a picture of one colour: no edges, so the glow is the
// colour's own light and each row and stripe is known exactly.
TEST(HostLook, CrtRowsAndStripesFollowTheirFigures) {
  const int r8 = wide5(20), g8 = wide6(40), b8 = wide5(12);
  Picture flat{4, 3, std::vector<uint16_t>(12, uint16_t(20 << 11 | 40 << 5 | 12))};
  for (auto [kx, ky] : {std::pair{3, 3}, {4, 5}, {5, 6}, {4, 4}}) {
    Look drawn;
    Output o = draw(Look::kCrt, flat, 4 * kx, 3 * ky, &drawn);
    ASSERT_EQ(drawn, Look::kCrt);
    int gapRows = ky >= 6 ? 2 : 1;  // a third of the line, at least one
    double beam = double(ky) / ((ky - gapRows) + gapRows * kCrtGapLight);
    double mask = 3 / (1 + 2 * kCrtMaskLight);
    for (int y = 0; y < o.h; ++y) {
      bool gap = y % ky >= ky - gapRows;
      for (int x = 0; x < o.w; ++x) {
        int stripe = x % 3;  // red, green, blue
        const int channels[3] = {r8, g8, b8};
        const int got[3] = {red(o.at(x, y)), green(o.at(x, y)), blue(o.at(x, y))};
        for (int c = 0; c < 3; ++c) {
          // One colour all over: the glow is the colour's own light.
          double l = toLight(channels[c]);
          double lit = l * beam * mask * (gap ? kCrtGapLight : 1) * (c == stripe ? 1 : kCrtMaskLight);
          ASSERT_NEAR(got[c], fromLight(lit), 2)
              << kx << "x" << ky << " at " << x << "," << y << " channel " << c;
        }
      }
    }
    // The mean light is the plain pixels' (nothing clips at this colour).
    EXPECT_NEAR(meanLight(o) / meanLight(draw(Look::kPixel, flat, o.w, o.h)), 1.0, 0.02);
  }
}

// One white pixel on black: its glow reaches two source pixels every way,
// with the weights of a 1 4 6 4 1 blur across and down, and it keeps the
// rest of its own light.
TEST(HostLook, CrtGlowIsTheBlurOfTheNeighbourhood) {
  Picture dot{9, 9, std::vector<uint16_t>(81, 0)};
  dot.p[4 * 9 + 4] = 0xFFFF;
  const int k = 3;
  Output o = draw(Look::kCrt, dot, 9 * k, 9 * k);
  const double weights[5] = {1, 4, 6, 4, 1};
  const double beam = double(k) / ((k - 1) + kCrtGapLight), mask = 3 / (1 + 2 * kCrtMaskLight);
  for (int sy = 0; sy < 9; ++sy) {
    for (int sx = 0; sx < 9; ++sx) {
      int dx = sx - 4, dy = sy - 4;
      double glow = std::abs(dx) <= 2 && std::abs(dy) <= 2 ? weights[dx + 2] * weights[dy + 2] / 256 : 0;
      double light = (dx == 0 && dy == 0 ? 1 - kCrtGlow : 0) + kCrtGlow * glow;
      // The block's first column is on the red stripe; its first row is beam.
      uint32_t v = o.at(sx * k, sy * k);
      ASSERT_NEAR(red(v), fromLight(light * beam * mask), 2) << sx << "," << sy;
      ASSERT_NEAR(green(v), fromLight(light * beam * mask * kCrtMaskLight), 2) << sx << "," << sy;
    }
  }
}

TEST(HostLook, CrtKeepsTheMeanBrightnessOfPixels) {
  Picture white{4, 4, std::vector<uint16_t>(16, 0xFFFF)};
  for (const Picture& pic : {pattern(40, 30), white}) {
    for (int k : {3, 4, 6}) {
      Output crt = draw(Look::kCrt, pic, pic.w * k, pic.h * k);
      Output pixel = draw(Look::kPixel, pic, pic.w * k, pic.h * k);
      EXPECT_NEAR(meanLight(crt) / meanLight(pixel), 1.0, 0.10) << pic.w << " at " << k;
    }
  }
}

TEST(HostLook, CrtBelowWholeScalesOfThreeIsSharp) {
  Picture pic = pattern(6, 4);
  for (auto [dw, dh] : {std::pair{12, 8}, {18, 10}, {15, 12}}) {
    Look drawn;
    Output crt = draw(Look::kCrt, pic, dw, dh, &drawn);
    EXPECT_EQ(drawn, Look::kSharp) << dw << "x" << dh;
    EXPECT_EQ(crt.p, draw(Look::kSharp, pic, dw, dh).p);
  }
}

// Drawing only what changed over the last picture gives the whole
// picture's drawing, in each look, and names the rows it drew: around the
// changed source row (the CRT's glow reaches two lines either side), none
// for the same picture again.
TEST(HostLook, DrawingTheChangesMatchesTheWholeDrawing) {
  struct Case {
    Look look;
    int dw, dh;
  } cases[] = {{Look::kPixel, 40, 30}, {Look::kSharp, 40, 36}, {Look::kSharp, 33, 26}, {Look::kCrt, 40, 30}};
  for (const Case& c : cases) {
    Picture before = pattern(10, 10), after = before;
    for (int x = 0; x < 10; ++x) after.p[size_t(5) * 10 + x] ^= 0x0841;  // row 5 changes
    LookRenderer renderer(c.look);
    Output out{c.dw, c.dh, std::vector<uint32_t>(size_t(c.dw) * c.dh, 0xDEADBEEF)};
    std::vector<LookRenderer::Band> bands;
    renderer.drawChanges(before.p.data(), 10, 10, 10, out.p.data(), c.dw, c.dh, c.dw, &bands);
    SCOPED_TRACE(std::string(lookName(c.look)) + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].first, 0);
    EXPECT_EQ(bands[0].end, c.dh);
    EXPECT_EQ(out.p, draw(c.look, before, c.dw, c.dh).p);

    renderer.drawChanges(after.p.data(), 10, 10, 10, out.p.data(), c.dw, c.dh, c.dw, &bands);
    EXPECT_EQ(out.p, draw(c.look, after, c.dw, c.dh).p);
    ASSERT_EQ(bands.size(), 1u);
    // Row 5 of 10 covers the output's rows from half way down; mixed rows
    // reach into its neighbours, the glow two lines further.
    int reach = c.look == Look::kCrt ? 2 : 1;
    EXPECT_LE(bands[0].first, 5 * c.dh / 10);
    EXPECT_GE(bands[0].end, 6 * c.dh / 10);
    EXPECT_GE(bands[0].first, (5 - reach) * c.dh / 10);
    EXPECT_LE(bands[0].end, (6 + reach) * c.dh / 10 + 1);

    renderer.drawChanges(after.p.data(), 10, 10, 10, out.p.data(), c.dw, c.dh, c.dw, &bands);
    EXPECT_TRUE(bands.empty());
    // A plain draw in between: the next one is whole again.
    std::vector<uint32_t> elsewhere(out.p.size());
    renderer.draw(before.p.data(), 10, 10, 10, elsewhere.data(), c.dw, c.dh, c.dw);
    renderer.drawChanges(after.p.data(), 10, 10, 10, out.p.data(), c.dw, c.dh, c.dw, &bands);
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(bands[0].end - bands[0].first, c.dh);
  }
}

TEST(HostLook, CanvasOrderIsRedGreenBlueOpaque) {
  Picture pic{1, 1, {rgb565(255, 0, 0)}};
  std::vector<uint32_t> out(4);
  LookRenderer(Look::kSharp, PixelOrder::kRgba).draw(pic.p.data(), 1, 1, 1, out.data(), 2, 2, 2);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 255);
}

TEST(HostLook, NamesRoundTrip) {
  for (Look look : {Look::kPixel, Look::kSharp, Look::kCrt}) {
    Look parsed;
    ASSERT_TRUE(parseLook(lookName(look), &parsed));
    EXPECT_EQ(parsed, look);
  }
  Look parsed;
  EXPECT_FALSE(parseLook("CRT", &parsed));
  EXPECT_FALSE(parseLook("", &parsed));
}

TEST(HostLook, IntegerFitTable) {
  struct Case {
    int screenW, screenH, w, h;
    bool valid;
    int across, down;
  } cases[] = {
      {1920, 1080, 320, 200, true, 4, 5},  // never 5 x 4, the 2:1 shape
      {1920, 1200, 320, 200, true, 5, 6},
      {1600, 1200, 320, 200, true, 5, 6},
      {1366, 768, 320, 200, false, 0, 0},  // no whole factors near 4:3
      {1366, 768, 320, 240, true, 3, 3},
      {1920, 1080, 320, 240, true, 4, 4},
      {3840, 2160, 320, 240, true, 9, 9},
      {1920, 1080, 640, 480, true, 2, 2},
      {3840, 2160, 640, 400, true, 4, 5},
      {1920, 1080, 640, 400, false, 0, 0},
      {960, 720, 320, 240, true, 3, 3},
      {1280, 960, 320, 240, true, 4, 4},
      {200, 100, 320, 240, false, 0, 0},  // smaller than the picture
  };
  for (const Case& c : cases) {
    IntegerFit fit = integerFit(c.screenW, c.screenH, c.w, c.h);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.screenW) + "x" +
                 std::to_string(c.screenH));
    ASSERT_EQ(fit.valid, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(fit.across, c.across);
    EXPECT_EQ(fit.down, c.down);
    EXPECT_EQ(fit.width, c.across * c.w);
    EXPECT_EQ(fit.height, c.down * c.h);
    EXPECT_EQ(fit.x, (c.screenW - fit.width) / 2);
    EXPECT_EQ(fit.y, (c.screenH - fit.height) / 2);
  }
}

}  // namespace
}  // namespace host
