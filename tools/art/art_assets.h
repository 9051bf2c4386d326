// The pictures of the show: library name, size of one picture, frames and
// keying, in the order the sections read them. The generator draws each
// entry at exactly this size; nothing else in it states a size.
#pragma once

namespace art {

struct AssetSpec {
  const char* name;
  int width;
  int height;
  int frames;
  bool keyed;
};

inline constexpr AssetSpec kAssets[] = {
    {"p1_warn.raw", 320, 200, 1, false},  {"p1_pres.raw", 247, 35, 1, true},
    {"p1_txtr.raw", 256, 256, 1, false},  {"p1_kavro.raw", 204, 97, 1, true},
    {"p2_tco~1.raw", 148, 36, 1, true},   {"p2_aco~1.raw", 67, 23, 1, true},
    {"p2_tmu~1.raw", 123, 34, 1, true},   {"p2_amu~1.raw", 193, 27, 1, true},
    {"p2_agfx.raw", 207, 73, 1, true},    {"p2_tgfx.raw", 80, 38, 1, true},
    {"p2_bgpic.raw", 320, 200, 1, false}, {"fluteboy.dat", 86, 109, 19, true},
    {"p3_txtr.raw", 256, 256, 1, false},  {"p3_bvklg.raw", 220, 106, 1, true},
};

}  // namespace art
