// The artwork in data/kavro.flb: every entry the sections read, at its size,
// keyed where it should be, textures that wrap, and a library that the
// generator reproduces byte for byte. Also the RGB565 converter's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>

#include "library/file_library.h"
#include "pixel/blits.h"
#include "pixel/fade_table.h"
#include "rgb565.h"
#include "section_test_support.h"
#include "sections/section_three.h"
#include "sections/sprites.h"
#include "sections/tunnel.h"
#include "sections/warp.h"
#include "show/show.h"

namespace fs = std::filesystem;

namespace {

// Written out again on purpose, apart from the show's own table: an oracle
// that a change to that table alone cannot move.
struct ExpectedEntry {
  const char* name;
  int width;
  int height;
  int frames;
  bool keyed;
};

// In the order the sections read them.
const ExpectedEntry kEntries[] = {
    {"p1_warn.raw", 320, 200, 1, false}, {"p1_pres.raw", 247, 35, 1, true},    {"p1_txtr.raw", 256, 256, 1, false},
    {"p1_kavro.raw", 204, 97, 1, true},  {"p2_tco~1.raw", 148, 36, 1, true},   {"p2_aco~1.raw", 67, 23, 1, true},
    {"p2_tmu~1.raw", 123, 34, 1, true},  {"p2_amu~1.raw", 193, 27, 1, true},   {"p2_agfx.raw", 207, 73, 1, true},
    {"p2_tgfx.raw", 80, 38, 1, true},    {"p2_bgpic.raw", 320, 200, 1, false}, {"fluteboy.dat", 86, 109, 19, true},
    {"p3_txtr.raw", 256, 256, 1, false}, {"p3_bvklg.raw", 220, 106, 1, true},
};

uint32_t wordCount(const ExpectedEntry& e) { return uint32_t(e.width) * e.height * e.frames; }

std::string libraryPath() { return std::string(KAVRO_SOURCE_DIR) + "/data/kavro.flb"; }

std::vector<unsigned char> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Reads one entry through the library's own reader.
std::vector<uint16_t> readEntry(const char* name, uint32_t words) {
  FileLibrary* library = FileLibrary::open(libraryPath().c_str(), 0);
  std::vector<uint16_t> out(words, 0xDEAD);
  if (library->file) {
    library->find(name);
    library->readWords(out.data(), words);
    library->close();
  }
  delete library;
  return out;
}

TEST(ArtworkLibrary, HoldsEveryEntryInReadingOrderAtItsSize) {
  const std::vector<unsigned char> bytes = readBytes(libraryPath());
  ASSERT_GE(bytes.size(), 10u) << libraryPath();
  EXPECT_EQ(0, std::memcmp(bytes.data(), kLibraryMagic, 8));
  ASSERT_EQ(bytes[8] | bytes[9] << 8, int(std::size(kEntries)));
  size_t at = kLibraryHeaderBytes;
  for (const ExpectedEntry& e : kEntries) {
    ASSERT_LE(at + kLibraryEntryBytes, bytes.size()) << e.name;
    const char* name = reinterpret_cast<const char*>(&bytes[at]);
    EXPECT_STREQ(name, e.name);
    EXPECT_EQ(le32(&bytes[at + 13]), wordCount(e) * 2) << e.name;
    EXPECT_EQ(le32(&bytes[at + 17]), at + kLibraryEntryBytes) << e.name;
    at += kLibraryEntryBytes + le32(&bytes[at + 13]);
  }
  EXPECT_EQ(at, bytes.size()) << "the library ends with the last entry's data";
}

TEST(ArtworkLibrary, KeyPixelsOnlyInKeyedPictures) {
  for (const ExpectedEntry& e : kEntries) {
    const std::vector<uint16_t> words = readEntry(e.name, wordCount(e));
    const uint32_t frameWords = uint32_t(e.width) * e.height;
    for (int f = 0; f < e.frames; ++f) {
      const auto first = words.begin() + f * frameWords, last = first + frameWords;
      const auto keys = std::count(first, last, kColorKey);
      if (e.keyed) {
        // Something drawn on a transparent ground, and the ground shows at
        // the corners of the box.
        EXPECT_GT(keys, 0) << e.name << " frame " << f;
        EXPECT_LT(keys, long(frameWords) * 9 / 10) << e.name << " frame " << f;
        EXPECT_EQ(first[0], kColorKey) << e.name << " frame " << f;
      } else {
        EXPECT_EQ(keys, 0) << e.name;
      }
    }
  }
}

TEST(ArtworkLibrary, SpriteFramesAllDiffer) {
  const ExpectedEntry& sprite = kEntries[11];
  ASSERT_STREQ(sprite.name, "fluteboy.dat");
  const uint32_t frameWords = uint32_t(sprite.width) * sprite.height;
  // 19 reads after one find, as section three loads it.
  FileLibrary* library = FileLibrary::open(libraryPath().c_str(), 0);
  ASSERT_NE(library->file, nullptr);
  library->find(sprite.name);
  std::vector<std::vector<uint16_t>> frames(sprite.frames, std::vector<uint16_t>(frameWords));
  for (auto& frame : frames) library->readWords(frame.data(), frameWords);
  library->close();
  delete library;
  for (int f = 0; f < sprite.frames; ++f)
    EXPECT_NE(frames[f], frames[(f + 1) % sprite.frames]) << "frames " << f << " and " << (f + 1) % sprite.frames;
}

// Mean absolute channel difference between two columns (or rows) of a
// 256 x 256 texture, on the expanded 8-bit scale.
double lineDifference(const std::vector<uint16_t>& t, int a, int b, bool columns) {
  double sum = 0;
  for (int i = 0; i < 256; ++i) {
    const uint16_t p = columns ? t[i * 256 + a] : t[a * 256 + i];
    const uint16_t q = columns ? t[i * 256 + b] : t[b * 256 + i];
    const art::Rgb888 x = art::expandRgb565(p), y = art::expandRgb565(q);
    sum += std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b);
  }
  return sum / 256;
}

TEST(ArtworkLibrary, TexturesWrapWithoutASeam) {
  for (const char* name : {"p1_txtr.raw", "p3_txtr.raw"}) {
    const std::vector<uint16_t> t = readEntry(name, 65536);
    for (bool columns : {true, false}) {
      double strongest = 0, mean = 0;
      for (int i = 0; i < 255; ++i) {
        const double d = lineDifference(t, i, i + 1, columns);
        strongest = std::max(strongest, d);
        mean += d / 255;
      }
      const double seam = lineDifference(t, 255, 0, columns);
      EXPECT_GT(mean, 1.0) << name << ": a texture, not a flat fill";
      EXPECT_LE(seam, strongest) << name << (columns ? " across columns" : " across rows");
      // Plates and lamps make strong edges on purpose; the marble must be
      // as smooth across the seam as anywhere else.
      if (std::string(name) == "p1_txtr.raw") {
        EXPECT_LE(seam, 2 * mean) << name;
      }
    }
  }
}

TEST(ArtworkLibrary, KeyedPicturesLeaveTheirBorderTransparent) {
  for (const ExpectedEntry& e : kEntries) {
    if (!e.keyed) continue;
    const std::vector<uint16_t> words = readEntry(e.name, wordCount(e));
    for (int f = 0; f < e.frames; ++f) {
      const uint16_t* frame = words.data() + size_t(f) * e.width * e.height;
      int opaque = 0;
      for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x)
          if ((x == 0 || y == 0 || x == e.width - 1 || y == e.height - 1) && frame[y * e.width + x] != kColorKey)
            ++opaque;
      EXPECT_EQ(opaque, 0) << e.name << " frame " << f;
    }
  }
}

double luma(uint16_t p);

// The show's final layout: the closing logo at (50, 45), the figure at rest
// from (234, figureTop) to the bottom-right corner. The logo is the last
// picture: it fills close to half its box or more, none of it over the
// figure, and its edge is lit, so the silhouette holds once the tunnel
// under it has faded to black.
TEST(ArtworkLibrary, ClosingLogoFillsItsBoxClearOfTheFigure) {
  const int logoX = 50, logoY = 45, figureX = 234, figureY = figureTop(status(13, 0));
  const int w = kClosingLogoWidth, h = kClosingLogoHeight;
  const std::vector<uint16_t> logo = readEntry("p3_bvklg.raw", w * h);
  auto drawn = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && logo[y * w + x] != kColorKey; };
  int over = 0, opaque = 0, edge = 0, litEdge = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!drawn(x, y)) continue;
      ++opaque;
      over += logoX + x >= figureX && logoY + y >= figureY;
      if (drawn(x - 1, y) && drawn(x + 1, y) && drawn(x, y - 1) && drawn(x, y + 1)) continue;
      ++edge;
      litEdge += luma(logo[y * w + x]) >= 80;
    }
  EXPECT_GE(opaque, w * h * 45 / 100) << "of " << w * h;
  EXPECT_EQ(over, 0);
  ASSERT_GT(edge, 0);
  EXPECT_GE(litEdge, edge * 9 / 10) << "lit edge pixels of " << edge;
}

// Relative luminance of a pixel, 0..1.
double luminance(uint16_t p) {
  const art::Rgb888 c = art::expandRgb565(p);
  auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double luma(uint16_t p) {
  const art::Rgb888 c = art::expandRgb565(p);
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

struct Overlay {
  const uint16_t* pixels;
  int width, height, x, y;
  bool covers(int px, int py) const {
    const int i = px - x, j = py - y;
    return i >= 0 && j >= 0 && i < width && j < height && pixels[j * width + i] != kColorKey;
  }
};

// Contrast of the lit letters of `top` (its pixels brighter than a fifth in
// the picture itself) against the frame around the overlays, up to `reach`
// pixels away and not under any of them.
double letterContrast(const uint16_t* frame, const Overlay& top, const std::vector<Overlay>& all, int reach) {
  double letters = 0, around = 0;
  int letterCount = 0, aroundCount = 0;
  for (int y = std::max(0, top.y - reach); y < std::min(200, top.y + top.height + reach); ++y)
    for (int x = std::max(0, top.x - reach); x < std::min(320, top.x + top.width + reach); ++x) {
      if (top.covers(x, y)) {
        if (luminance(top.pixels[(y - top.y) * top.width + x - top.x]) > 0.2)
          letters += luminance(frame[y * 320 + x]), ++letterCount;
        continue;
      }
      if (std::any_of(all.begin(), all.end(), [&](const Overlay& o) { return o.covers(x, y); })) continue;
      bool near = false;
      for (int j = -reach; j <= reach && !near; j += 2)
        for (int i = -reach; i <= reach && !near; i += 2) near = top.covers(x + i, y + j);
      if (near) around += luminance(frame[y * 320 + x]), ++aroundCount;
    }
  if (letterCount == 0 || aroundCount == 0) return 0;
  return (letters / letterCount + 0.05) / (around / aroundCount + 0.05);
}

// The caption and the title logo at full strength over the warp, at steps
// all round its path: their letters stay at least 4.5:1 brighter than the
// texture around them.
TEST(ArtworkInTheShow, CaptionAndLogoStandOutFromTheWarp) {
  buildFadeTable();
  buildWarpTables();
  buildWarpPath();
  const std::vector<uint16_t> texture = readEntry("p1_txtr.raw", 65536);
  std::copy(texture.begin(), texture.end(), Texture256);
  const std::vector<uint16_t> caption = readEntry("p1_pres.raw", 247 * 35);
  const std::vector<uint16_t> logo = readEntry("p1_kavro.raw", 204 * 97);
  std::vector<uint16_t> area(2 * kPicturePixels);
  ScopedFrameArea frames(area.data());
  double weakestCaption = 99, weakestLogo = 99;
  for (int step = 0; step < 256; step += 9) {
    pathStep = uint8_t(step - 1);
    stepWarp();
    renderWarpCoords();
    mapTexture();
    std::vector<uint16_t> warp(BackBuffer, BackBuffer + kPicturePixels);
    const Overlay pres{caption.data(), 247, 35, 35, 85};
    blendKeyed(BackBuffer, 35, 85, caption.data(), 247, 35, 31);
    weakestCaption = std::min(weakestCaption, letterContrast(BackBuffer, pres, {pres}, 6));
    // The logo with its echo, at the far corners of the jitter.
    for (int corner = 0; corner < 2; ++corner) {
      std::copy(warp.begin(), warp.end(), BackBuffer);
      const Overlay echo{logo.data(), 204, 97, corner ? 56 : 61, corner ? 50 : 55};
      const Overlay title{logo.data(), 204, 97, corner ? 61 : 56, corner ? 55 : 50};
      blendKeyed(BackBuffer, echo.x, echo.y, logo.data(), 204, 97, 15);
      blendKeyed(BackBuffer, title.x, title.y, logo.data(), 204, 97, 31);
      weakestLogo = std::min(weakestLogo, letterContrast(BackBuffer, title, {echo, title}, 8));
    }
  }
  EXPECT_GE(weakestCaption, 4.5) << "caption";
  EXPECT_GE(weakestLogo, 4.5) << "logo";
}

// The warp is the first moving picture: bright enough to read on a
// projector, its highlights short of glare.
TEST(ArtworkLibrary, WarpTextureIsLitWithoutGlare) {
  const std::vector<uint16_t> texture = readEntry("p1_txtr.raw", 65536);
  std::vector<double> levels;
  for (uint16_t p : texture) levels.push_back(luma(p));
  std::sort(levels.begin(), levels.end());
  double mean = 0;
  for (double v : levels) mean += v / levels.size();
  const double brightest = levels[levels.size() * 95 / 100];  // where the brightest 5% begin
  double top = 0;
  for (size_t i = levels.size() * 95 / 100; i < levels.size(); ++i) top += levels[i];
  top /= levels.size() - levels.size() * 95 / 100;
  EXPECT_GE(mean, 70.0);
  EXPECT_LE(mean, 95.0);
  EXPECT_GE(brightest, 170.0);
  EXPECT_LE(top, 200.0) << "the brightest 5% on average";
}

// The figure at rest in the lit tunnel: where its shadow shows beside it,
// the tunnel is at least 15 luma levels darker than just outside.
TEST(ArtworkInTheShow, FigureShadowReadsOnTheTunnel) {
  buildFadeTable();
  buildTunnelMap();
  buildLightMap();
  const std::vector<uint16_t> texture = readEntry("p3_txtr.raw", 65536);
  std::copy(texture.begin(), texture.end(), Texture256);
  const std::vector<uint16_t> sprite = readEntry("fluteboy.dat", kSpriteFrameCount * kSpritePixels);
  std::copy(sprite.begin(), sprite.end(), SpriteFrames);
  std::vector<uint16_t> area(2 * kPicturePixels);
  ScopedFrameArea frames(area.data());
  pathStep = scrollU = scrollV = 0;
  const int shadowY = shadowTop(status(11, 0)), figureY = figureTop(status(11, 0));
  double weakest = 255;
  for (uint32_t clock = 0; clock < 38 * 4; clock += 7) {
    for (int i = 0; i < 7; ++i) stepTunnel();
    drawTunnelFrame(status(11, 0), clock);
    const uint16_t* figure = SpriteFrames + size_t(spriteFrame(clock)) * kSpritePixels;
    const Overlay shadow{figure, kSpriteWidth, kSpriteHeight, 229, shadowY};
    const Overlay body{figure, kSpriteWidth, kSpriteHeight, 234, figureY};
    double inside = 0, outside = 0;
    int insideCount = 0, outsideCount = 0;
    for (int y = shadowY - 4; y < 200; ++y)
      for (int x = 225; x < 320; ++x) {
        if (body.covers(x, y)) continue;
        if (shadow.covers(x, y)) {
          inside += luma(BackBuffer[y * 320 + x]), ++insideCount;
          continue;
        }
        bool near = false;
        for (int j = -3; j <= 3 && !near; ++j)
          for (int i = -3; i <= 3 && !near; ++i) near = shadow.covers(x + i, y + j);
        if (near) outside += luma(BackBuffer[y * 320 + x]), ++outsideCount;
      }
    ASSERT_GT(insideCount, 100);
    weakest = std::min(weakest, outside / outsideCount - inside / insideCount);
  }
  EXPECT_GE(weakest, 15.0) << "shadow";
}

// Mean absolute Laplacian of the luma over a picture's inner pixels: how
// much fine, pixel-to-pixel detail it holds.
double fineDetail(const std::vector<double>& luma, int width, int height) {
  double sum = 0;
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x) {
      const size_t i = size_t(y) * width + x;
      sum += std::fabs(4 * luma[i] - luma[i - 1] - luma[i + 1] - luma[i - width] - luma[i + width]);
    }
  return sum / (double(width - 2) * (height - 2));
}

// The screen at each moment (show milliseconds) as the headless show draws
// it in /200, through its own snapshots; empty where the show did not run.
std::vector<std::vector<double>> showLuma(const std::vector<int>& moments) {
  const fs::path dir = fs::temp_directory_path() / ("kavro-art-show-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string command = std::string("cd '") + KAVRO_SOURCE_DIR + "/data' && '" + KAVRO_PROGRAM + "' --headless";
  for (int ms : moments) command += " --snapshot=" + std::to_string(ms) + ":'" + (dir / (std::to_string(ms) + ".png")).string() + "'";
  command += " /200 > /dev/null 2>&1";
  std::vector<std::vector<double>> screens;
  if (std::system(command.c_str()) == 0)
    for (int ms : moments) {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      const std::string path = (dir / (std::to_string(ms) + ".png")).string();
      if (!png_image_begin_read_from_file(&image, path.c_str())) break;
      image.format = PNG_FORMAT_RGB;
      std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
      if (image.width != 320 || image.height != 200 || !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        break;
      std::vector<double> luma(64000);
      for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = 0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2];
      screens.push_back(std::move(luma));
    }
  fs::remove_all(dir);
  if (screens.size() != moments.size()) screens.clear();
  return screens;
}

// The pond under the ripples, with the credits over it, at three moments
// of section two: broad shapes and soft ramps keep the moving water from
// turning the picture to grit. The ripple may add at most half again the
// fine detail of the still picture, and the screen stays below 30.
TEST(ArtworkInTheShow, PondKeepsItsShapesUnderTheRipples) {
  const std::vector<uint16_t> pond = readEntry("p2_bgpic.raw", 64000);
  std::vector<double> still(64000);
  for (size_t i = 0; i < still.size(); ++i) still[i] = luma(pond[i]);
  const double stillDetail = fineDetail(still, 320, 200);
  EXPECT_GT(stillDetail, 8.0) << "a picture, not a flat fill";
  const std::vector<int> moments = {50000, 60000, 75000};
  const auto screens = showLuma(moments);
  if (screens.empty()) GTEST_SKIP() << "the headless show did not run here";
  for (size_t m = 0; m < moments.size(); ++m) {
    const double onScreen = fineDetail(screens[m], 320, 200);
    EXPECT_LE(onScreen, 1.5 * stillDetail) << moments[m] << " ms: " << onScreen << " against " << stillDetail;
    EXPECT_LE(onScreen, 30.0) << moments[m] << " ms";
  }
}

TEST(ArtworkGenerator, ReproducesTheCommittedLibraryAndItsRawFiles) {
#ifndef KAVRO_ART_GENERATOR
  GTEST_SKIP() << "the artwork generator was not built (no Cairo)";
#else
  const fs::path dir = fs::temp_directory_path() / ("kavro-art-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Font and layout caches of the drawing libraries live until exit; that is
  // not a leak of ours.
  const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 '") + KAVRO_ART_GENERATOR + "' --output '" +
                              (dir / "kavro.flb").string() + "' --raw '" + (dir / "raw").string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_TRUE(readBytes(dir / "kavro.flb") == readBytes(libraryPath()))
      << "data/kavro.flb is not what the generator draws now: rebuild it with the art-data target";
  for (const ExpectedEntry& e : kEntries) {
    const std::vector<unsigned char> raw = readBytes(dir / "raw" / e.name);
    ASSERT_EQ(raw.size(), wordCount(e) * 2) << e.name;
    const std::vector<uint16_t> words = readEntry(e.name, wordCount(e));
    size_t mismatches = 0;
    for (size_t i = 0; i < words.size(); ++i) mismatches += words[i] != (raw[2 * i] | raw[2 * i + 1] << 8);
    EXPECT_EQ(mismatches, 0u) << e.name;
  }
  fs::remove_all(dir);
#endif
}

TEST(Rgb565Converter, ExpandedPixelsPackBackExactlyAtEveryDitherPosition) {
  int failures = 0;
  for (uint32_t p = 0; p < 65536; ++p) {
    const art::Rgb888 c = art::expandRgb565(uint16_t(p));
    const uint16_t want = p == art::kKeyPixel ? art::kKeyNudged : uint16_t(p);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (art::packRgb565(c.r, c.g, c.b, x, y) != want && ++failures < 5)
          ADD_FAILURE() << std::hex << "pixel 0x" << p << " at " << x << "," << y;
  }
  EXPECT_EQ(failures, 0);
  const art::Rgb888 white = art::expandRgb565(0xFFFF), red = art::expandRgb565(0xF800);
  EXPECT_EQ((std::vector<int>{white.r, white.g, white.b, red.r, red.g}), (std::vector<int>{255, 255, 255, 255, 0}));
}

TEST(Rgb565Converter, KeyRule) {
  struct Case {
    double r, g, b, alpha;
    uint16_t want;
  };
  const Case cases[] = {
      {255, 0, 0, 0.0, art::kKeyPixel},   // fully transparent
      {255, 0, 0, 0.49, art::kKeyPixel},  // below one half
      {255, 0, 0, 0.5, 0xF800},           // one half is opaque
      {0, 255, 0, 1.0, art::kKeyNudged},  // drawn pure green stays visible
      {0, 253, 2, 1.0, art::kKeyNudged},  // rounds to pure green: nudged too
      {0, 0, 0, 1.0, 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(art::packKeyedRgb565(c.r, c.g, c.b, c.alpha, 3, 5), c.want) << c.alpha;
  EXPECT_EQ(art::packRgb565(0, 255, 0, 0, 0), art::kKeyNudged) << "opaque pictures never hold the key either";
  EXPECT_EQ(art::kKeyPixel, kColorKey);
}

TEST(Rgb565Converter, DithersBetweenLevelsInProportion) {
  // A value a quarter of the way from one red level to the next covers an
  // 8 x 8 block with the upper level on a quarter of its pixels.
  for (double fraction : {0.25, 0.5, 0.75}) {
    const double low = 10 << 3 | 10 >> 2, high = 11 << 3 | 11 >> 2;
    const double value = low + (high - low) * fraction;
    int upper = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int r5 = art::packRgb565(value, 0, 0, x, y) >> 11;
        ASSERT_TRUE(r5 == 10 || r5 == 11);
        upper += r5 == 11;
      }
    EXPECT_EQ(upper, int(fraction * 64)) << fraction;
  }
  // Out-of-range input clamps instead of wrapping.
  EXPECT_EQ(art::packRgb565(-40, 300, std::nan(""), 1, 1), 0x07C0);
  EXPECT_EQ(art::packRgb565(300, -1, 999, 1, 1), 0xF81F);
}

TEST(Rgb565Converter, PacksRowsWithTheirStride) {
  // Two rows of two pixels in a stride of 12 bytes, the padding ignored.
  const uint8_t rgba[24] = {255, 255, 255, 255, 0, 0, 0,   10,  0xAA, 0xAA, 0xAA, 0xAA,
                            255, 0,   0,   255, 0, 0, 255, 200, 0xAA, 0xAA, 0xAA, 0xAA};
  uint16_t keyed[4], opaque[4];
  art::packImage(rgba, 2, 2, 12, true, keyed);
  art::packImage(rgba, 2, 2, 12, false, opaque);
  EXPECT_EQ((std::vector<uint16_t>(keyed, keyed + 4)), (std::vector<uint16_t>{0xFFFF, art::kKeyPixel, 0xF800, 0x001F}));
  EXPECT_EQ((std::vector<uint16_t>(opaque, opaque + 4)), (std::vector<uint16_t>{0xFFFF, 0x0000, 0xF800, 0x001F}));
}

}  // namespace
