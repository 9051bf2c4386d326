// kavro-remix: export then import gives back the library byte for byte;
// pictures that do not fit are refused and nothing is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/png.h"
#include "library/file_library.h"
#include "show/asset_table.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRemix = fs::path(KAVRO_BINARY_DIR) / "kavro-remix";

// Binary mode keeps each byte as stored. A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RemixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping happens before a directory is made, so dir stays empty, and TearDown, which still
    // runs, has nothing to remove.
    if (!fs::exists(kRemix)) GTEST_SKIP() << "kavro-remix not built";
    // Must be a writable array, since mkdtemp replaces the X characters in place with the name it
    // picked.
    char pattern[] = "/tmp/kavro-remix-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Runs kavro-remix; its messages end up in output.
  int remix(const std::string& arguments) {
    // Standard output is redirected first and standard error then joined to it, so both land in
    // the messages file. Each run overwrites that file, so output holds the latest run only.
    std::string command = "'" + kRemix.string() + "' " + arguments + " >'" + (dir / "messages").string() + "' 2>&1";
    int status = std::system(command.c_str());
    output = readText(dir / "messages");
    // system returns a wait status, not an exit code. A run that ended by a signal becomes -1,
    // which matches neither the 0 nor the 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Single quotes keep a path with spaces as one shell argument; the path itself must not contain
  // a single quote.
  std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  // A library of every asset with words of all kinds: any RGB565 colour in
  // the opaque pictures (no stored key there, as the converter never makes
  // one), key pixels scattered through the keyed ones.
  fs::path buildLibrary() {
    fs::path raw = dir / "raw";
    fs::create_directory(raw);
    // A fixed seed gives the same library on each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (const ShowAsset& shape : kShowAssets) {
      std::vector<unsigned char> bytes;
      for (uint32_t i = 0; i < shape.words(); ++i) {
        state = state * 1103515245u + 12345u;
        uint16_t word = uint16_t(state >> 12);
        // In an opaque picture a chance key colour is moved to the next lower green, 62 instead of
        // 63.
        if (word == 0x07E0 && !shape.keyed) word = 0x07C0;
        // The top four bits range over 0 to 15 and five of those values pass, so about 5 in 16
        // words become key. These bits lie just above the 16 used for the colour.
        if (shape.keyed && (state >> 28) < 5) word = 0x07E0;
        // Low byte first: the key 0x07E0 is stored as E0 07.
        bytes.push_back(uint8_t(word));
        bytes.push_back(uint8_t(word >> 8));
      }
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the library reads the file.
      std::ofstream(raw / shape.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path library = dir / "built.flb";
    fs::path here = fs::current_path();
    // addFile is given bare asset names, so the working directory has to be the folder that holds
    // them. The library path is absolute and still resolves after the change.
    fs::current_path(raw);
    FileLibrary* built = FileLibrary::create(library.c_str(), 0);
    for (const ShowAsset& shape : kShowAssets) built->addFile(shape.name);
    built->close();
    delete built;
    // The working directory belongs to the whole process, so it is put back for later tests, and
    // before TearDown deletes the folder.
    fs::current_path(here);
    return library;
  }

  fs::path dir;
  std::string output;
};

TEST_F(RemixTest, ExportThenImportGivesBackTheSameBytes) {
  std::vector<fs::path> libraries = {buildLibrary()};
  fs::path shipped = fs::path(KAVRO_SOURCE_DIR) / "data/kavro.flb";
  // The shipped library joins the round trip only when it is present; the generated one is always
  // tested.
  if (fs::exists(shipped)) libraries.push_back(shipped);
  for (size_t i = 0; i < libraries.size(); ++i) {
    fs::path folder = dir / ("pictures" + std::to_string(i));
    fs::path rebuilt = dir / ("rebuilt" + std::to_string(i) + ".flb");
    ASSERT_EQ(remix("export " + quoted(libraries[i]) + " " + quoted(folder)), 0) << output;
    EXPECT_TRUE(fs::exists(folder / "fluteboy.png"));
    // With 19 frames numbered from 0, this is the last one, exported besides the strip that holds
    // them all.
    EXPECT_TRUE(fs::exists(folder / "fluteboy_18.png"));
    ASSERT_EQ(remix("import " + quoted(folder) + " " + quoted(rebuilt)), 0) << output;
    // Comparing inside EXPECT_TRUE makes a mismatch print the library path instead of the bytes of
    // both files.
    EXPECT_TRUE(readText(rebuilt) == readText(libraries[i])) << libraries[i];

    // The sprite from its single frames alone comes out the same.
    fs::remove(folder / "fluteboy.png");
    ASSERT_EQ(remix("import " + quoted(folder) + " " + quoted(rebuilt)), 0) << output;
    EXPECT_TRUE(readText(rebuilt) == readText(libraries[i])) << libraries[i];
  }
}

TEST_F(RemixTest, PicturesThatDoNotFitAreRefused) {
  fs::path folder = dir / "pictures";
  ASSERT_EQ(remix("export " + quoted(buildLibrary()) + " " + quoted(folder)), 0) << output;
  fs::path target = dir / "kept.flb";
  // Recognisable content in the target lets the end of the test show that refused imports did not
  // touch it.
  std::ofstream(target) << "older library";

  fs::copy_file(folder / "p2_tgfx.png", folder / "p1_pres.png", fs::copy_options::overwrite_existing);
  fs::remove(folder / "p2_bgpic.png");
  std::ofstream(folder / "p3_txtr.png") << "not a picture";
  // Three different faults are present in one import, and all three messages are expected, so the
  // tool must go on checking after the first.
  EXPECT_EQ(remix("import " + quoted(folder) + " " + quoted(target)), 1);
  EXPECT_NE(output.find("p1_pres.png: is 80 x 38, p1_pres.raw needs 247 x 35"), std::string::npos) << output;
  EXPECT_NE(output.find("p2_bgpic.png: missing; p2_bgpic.raw needs a 320 x 200 picture"), std::string::npos) << output;
  EXPECT_NE(output.find("p3_txtr.png: cannot be read as PNG"), std::string::npos) << output;

  // A single frame that disagrees with the strip, and a missing frame
  // without the strip.
  fs::copy_file(folder / "fluteboy_04.png", folder / "fluteboy_03.png", fs::copy_options::overwrite_existing);
  // The earlier faults are still in the folder, so exit code 1 alone says nothing new; the message
  // about frame 3 is what proves this case.
  EXPECT_EQ(remix("import " + quoted(folder) + " " + quoted(target)), 1);
  EXPECT_NE(output.find("fluteboy_03.png differs from frame 3 of fluteboy.png"), std::string::npos) << output;
  // The strip goes first because this case needs the sprite to depend on its single frames, one of
  // which is then missing.
  fs::remove(folder / "fluteboy.png");
  fs::remove(folder / "fluteboy_07.png");
  EXPECT_EQ(remix("import " + quoted(folder) + " " + quoted(target)), 1);
  EXPECT_NE(output.find("fluteboy_07.png: missing; fluteboy.dat needs 19 frames of 86 x 109"), std::string::npos)
      << output;

  EXPECT_EQ(readText(target), "older library");
  std::vector<std::string> left;
  // After the refused imports the directory may hold only what the test itself made, so a leftover
  // partial file would show up here. Sorting is needed because directory_iterator gives no fixed
  // order.
  for (const auto& item : fs::directory_iterator(dir)) left.push_back(item.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"built.flb", "kept.flb", "messages", "pictures", "raw"}));
}

// A picture right in one size and wrong in the other is as wrong as one
// wrong in both, taller or shorter, wider or narrower.
TEST_F(RemixTest, PicturesWrongInOneSizeAreRefused) {
  fs::path folder = dir / "pictures";
  ASSERT_EQ(remix("export " + quoted(buildLibrary()) + " " + quoted(folder)), 0) << output;
  // In turn: too short, one row too tall, one column too narrow, and too wide. The other dimension
  // is right each time, so a check of only one of them would let some through.
  const int kSizes[][2] = {{247, 20}, {247, 36}, {246, 35}, {320, 35}};
  for (const auto& size : kSizes) {
    std::vector<uint16_t> pixels(size_t(size[0]) * size_t(size[1]), 0x1234);
    // Each size overwrites the same picture while the rest of the export stays valid, leaving this
    // as the only reason to refuse.
    ASSERT_TRUE(host::writePng565((folder / "p1_pres.png").string(), pixels.data(), size[0], size[1], size[0]));
    std::string wanted = "p1_pres.png: is " + std::to_string(size[0]) + " x " + std::to_string(size[1]) +
                         ", p1_pres.raw needs 247 x 35";
    EXPECT_EQ(remix("import " + quoted(folder) + " " + quoted(dir / "new.flb")), 1) << wanted << "\n" << output;
    EXPECT_NE(output.find(wanted), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir / "new.flb")) << wanted;
  }
}

TEST_F(RemixTest, ExportNamesWhatTheLibraryLacks) {
  fs::path raw = dir / "raw";
  fs::create_directory(raw);
  // Five bytes where 320 x 200 words of two bytes, 128000 in all, are due.
  std::ofstream(raw / "p1_warn.raw") << "short";
  fs::path library = dir / "thin.flb";
  fs::path here = fs::current_path();
  fs::current_path(raw);
  FileLibrary* thin = FileLibrary::create(library.c_str(), 0);
  thin->addFile("p1_warn.raw");
  thin->close();
  delete thin;
  fs::current_path(here);

  EXPECT_EQ(remix("export " + quoted(library) + " " + quoted(dir / "out")), 1);
  EXPECT_NE(output.find("entry p1_warn.raw holds 5 bytes, expected a 320 x 200 picture"), std::string::npos) << output;
  // The wrong size and the absent entry are both reported in one run.
  EXPECT_NE(output.find("no entry p3_bvklg.raw"), std::string::npos) << output;
  // A refused export must not leave even an empty folder.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
