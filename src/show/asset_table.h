// The show's pictures: library entry, size of one picture, frames and
// keying, in the order the sections read them. The one list of them: the
// sections, the artwork generator, the remix tool, the benchmarks and the
// README's picture table all follow it.
#pragma once

#include <cstdint>
#include <string_view>

struct ShowAsset {
  const char* name;  // library entry
  int width;
  int height;  // of one frame
  int frames;
  bool keyed;  // 0x07E0 marks transparent pixels
  constexpr uint32_t words() const { return uint32_t(width) * uint32_t(height) * uint32_t(frames); }
};

inline constexpr ShowAsset kShowAssets[] = {
    {"p1_warn.raw", 320, 200, 1, false}, {"p1_pres.raw", 247, 35, 1, true},    {"p1_txtr.raw", 256, 256, 1, false},
    {"p1_kavro.raw", 204, 97, 1, true},  {"p2_tco~1.raw", 148, 36, 1, true},   {"p2_aco~1.raw", 67, 23, 1, true},
    {"p2_tmu~1.raw", 123, 34, 1, true},  {"p2_amu~1.raw", 193, 27, 1, true},   {"p2_agfx.raw", 207, 73, 1, true},
    {"p2_tgfx.raw", 80, 38, 1, true},    {"p2_bgpic.raw", 320, 200, 1, false}, {"fluteboy.dat", 86, 109, 19, true},
    {"p3_txtr.raw", 256, 256, 1, false}, {"p3_bvklg.raw", 220, 106, 1, true},
};

// The entry of that name; a name outside the table stops the build where
// it is used in a constant expression.
constexpr const ShowAsset& showAsset(std::string_view name) {
  for (const ShowAsset& asset : kShowAssets) {
    if (name == asset.name) return asset;
  }
  throw "not a picture of the show";
}
