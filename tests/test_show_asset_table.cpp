// The README's picture table tells what the show's own table holds.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "show/asset_table.h"

namespace {

// A README that cannot be opened gives an empty string; no picture is then listed, and the
// comparison with the table's names fails.
std::string readme() {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AssetTable, ReadmeListsEveryPictureAsTheTableHasIt) {
  // | `p1_pres.png` | `p1_pres.raw` | 247 x 35 | keyed |
  std::regex row(R"(\| `([^`]+)\.png` \| `([^`]+)` \| (\d+) x (\d+)[^|]*\| (none|keyed) \|)");
  std::string text = readme();
  std::vector<std::string> listed;
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
    // Group 2 is the raw file's name, 3 and 4 the size, 5 the key column. The size cell may hold
    // further words after the height.
    const std::smatch& m = *it;
    std::string entry = m[2];
    // Only neighbouring rows are merged, so a name repeated further down still breaks the final
    // comparison.
    if (!listed.empty() && listed.back() == entry) continue;  // the figure's strip and its frames
    listed.push_back(entry);
    const ShowAsset* asset = nullptr;
    for (const ShowAsset& a : kShowAssets) {
      if (entry == a.name) asset = &a;
    }
    ASSERT_NE(asset, nullptr) << entry << " is in the README but not a picture of the show";
    int width = std::stoi(m[3]), height = std::stoi(m[4]);
    // A picture of 3 frames, each 40 wide, may thus be listed as 120 or as 40.
    if (asset->frames > 1 && width == asset->width * asset->frames) width = asset->width;  // the strip
    EXPECT_EQ(width, asset->width) << entry;
    EXPECT_EQ(height, asset->height) << entry;
    EXPECT_EQ(m[5] == "keyed", asset->keyed) << entry;
  }
  std::vector<std::string> names;
  for (const ShowAsset& a : kShowAssets) names.push_back(a.name);
  EXPECT_EQ(listed, names) << "the README's picture table is not the show's, in its order";
}

}  // namespace
