// The flash report: the thresholds on small made-up sequences (rate, area,
// the darker state, saturated red), and a flashing picture planted in a
// library found in the show.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/flash_report.h"
#include "library/file_library.h"
#include "show/asset_table.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 40, kHeight = 30;

uint16_t grey(int level) { return uint16_t((level >> 3) << 11 | (level >> 2) << 5 | (level >> 3)); }

// Two seconds at 60 pictures a second: `area` of the screen (from the top,
// whole rows) switches between a and b every `hold` pictures; the rest
// stays at `rest`.
host::FlashAnalyser play(uint16_t a, uint16_t b, int hold, double area, uint16_t rest = 0) {
  host::FlashAnalyser analyser;
  std::vector<uint16_t> picture(size_t(kWidth) * kHeight);
  int rows = int(kHeight * area + 0.5);
  for (int n = 0; n < 120; ++n) {
    uint16_t now = (n / hold) % 2 ? b : a;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) picture[size_t(y) * kWidth + x] = y < rows ? now : rest;
    analyser.picture(uint64_t(n) * 1000000 / 60, picture.data(), kWidth, kHeight);
  }
  return analyser;
}

TEST(FlashAnalyser, ThresholdsOfRateAreaBrightnessAndRed) {
  const uint16_t kWhite = 0xFFFF, kBlack = 0, kDarkRed = 0x9000;  // red 18 of 31: luminance 0.07, saturated
  struct Case {
    const char* what;
    uint16_t a, b;
    int hold;  // pictures each state lasts
    double area;
    bool general, red;  // at risk by either rule
  };
  const Case cases[] = {
      {"white and black, 5 flashes a second", kWhite, kBlack, 6, 1.0, true, false},
      {"white and black, 3 flashes a second", kWhite, kBlack, 10, 1.0, false, false},
      {"white and black, 2 flashes a second", kWhite, kBlack, 15, 1.0, false, false},
      {"5 a second over a third of the screen", kWhite, kBlack, 6, 0.34, true, false},
      {"5 a second over a fifth of the screen", kWhite, kBlack, 6, 0.2, false, false},
      {"two light greys, the darker above 0.8", grey(255), grey(238), 6, 1.0, false, false},
      {"a change below a tenth", grey(120), grey(128), 6, 1.0, false, false},
      {"dark saturated red and black", kDarkRed, kBlack, 6, 1.0, false, true},
      {"bright red and black: both rules", 0xF800, kBlack, 6, 1.0, true, true},
  };
  for (const Case& c : cases) {
    host::FlashAnalyser analyser = play(c.a, c.b, c.hold, c.area);
    bool general = false, red = false;
    for (const auto& second : analyser.riskySeconds()) {
      general = general || second.generalChanges > 6;
      red = red || second.redChanges > 6;
    }
    EXPECT_EQ(general, c.general) << c.what;
    EXPECT_EQ(red, c.red) << c.what;
  }
}

TEST(FlashAnalyser, SlowFadesAndCutsAreNoFlashes) {
  host::FlashAnalyser analyser;
  std::vector<uint16_t> picture(size_t(kWidth) * kHeight);
  // Fades from black to white and back, half a second each way, then cuts
  // once a second: about two changes a second.
  for (int n = 0; n < 300; ++n) {
    int phase = n % 60, level = n < 180 ? (phase < 30 ? phase * 255 / 29 : (59 - phase) * 255 / 29) : (n / 60) % 2 * 255;
    std::fill(picture.begin(), picture.end(), grey(level));
    analyser.picture(uint64_t(n) * 1000000 / 60, picture.data(), kWidth, kHeight);
  }
  EXPECT_TRUE(analyser.riskySeconds().empty()) << host::flashReportText(analyser, 5000000);
  EXPECT_NE(host::flashReportText(analyser, 5000000).find("verdict: pass"), std::string::npos);

  // A new size starts afresh: the mode change is not a change of every pixel.
  host::FlashAnalyser sizes;
  std::vector<uint16_t> white(size_t(80) * 60, 0xFFFF);
  for (int n = 0; n < 60; ++n)
    sizes.picture(uint64_t(n) * 1000000 / 60, n % 2 ? white.data() : picture.data(), n % 2 ? 80 : kWidth,
                  n % 2 ? 60 : kHeight);
  EXPECT_TRUE(sizes.riskySeconds().empty());
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Section one's warp texture as fine black and white stripes: the warp
// sweeps them across the screen, and every pixel flickers.
TEST(FlashReport, APlantedFlashingPictureIsFoundInTheShow) {
  fs::path shipped = fs::path(KAVRO_SOURCE_DIR) / "data";
  if (!fs::exists(shipped / "kavro.flb")) GTEST_SKIP() << "no data";
  char pattern[] = "/tmp/kavro-flash-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern, raw = dir / "raw", show = dir / "show";
  fs::create_directories(raw);
  fs::create_directories(show);
  fs::path here = fs::current_path();
  fs::current_path(raw);
  FileLibrary* source = FileLibrary::openReadOnly((shipped / "kavro.flb").c_str(), 0);
  ASSERT_NE(source->file, nullptr);
  for (const ShowAsset& asset : kShowAssets) ASSERT_TRUE(source->extractFile(asset.name)) << asset.name;
  source->close();
  delete source;
  std::vector<unsigned char> stripes;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) stripes.insert(stripes.end(), 2, (x / 4) % 2 ? 0x00 : 0xFF);
  std::ofstream("p1_txtr.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(stripes.data()), std::streamsize(stripes.size()));
  FileLibrary* planted = FileLibrary::create((show / "kavro.flb").c_str(), 0);
  for (const ShowAsset& asset : kShowAssets) planted->addFile(asset.name);
  planted->close();
  delete planted;
  fs::current_path(here);

  std::string command = "cd '" + show.string() + "' && '" KAVRO_PROGRAM "' --flash-report >report.txt 2>err.txt";
  int status = std::system(command.c_str());
  std::string report = readText(show / "report.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(show / "err.txt");
  EXPECT_NE(report.find("verdict: at risk"), std::string::npos) << report;
  // Section one's warp begins at about 7 s, after the start-up log, the
  // countdown and the warning picture.
  size_t first = report.find("at risk: second ");
  ASSERT_NE(first, std::string::npos) << report;
  int second = std::atoi(report.c_str() + first + 16);
  EXPECT_GE(second, 6) << report;
  EXPECT_LE(second, 10) << report;

  // The show as it is passes (the README says so).
  command = "cd '" + dir.string() + "' && '" KAVRO_PROGRAM "' --flash-report >report.txt 2>err.txt";
  status = std::system(command.c_str());
  report = readText(dir / "report.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir / "err.txt");
  EXPECT_NE(report.find("verdict: pass"), std::string::npos) << report;
  fs::remove_all(dir);
}

}  // namespace
