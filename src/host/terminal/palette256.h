// The fixed colours of a 256-colour terminal (the 6 x 6 x 6 cube and the
// grey ramp; the first 16 follow the user's theme and are left alone),
// fitted by eye: nearness is measured in OKLab, and where two neighbouring
// palette colours mixed in a 4 x 4 ordered pattern come closer than the
// nearest alone, the cell takes one or the other by its place.
#pragma once

#include <cstdint>

namespace host {

struct PaletteMix {
  uint8_t nearest;  // palette index, 16 to 255
  uint8_t other;    // the colour mixed in
  uint8_t level;    // of 16 cells, how many show `other` (0: none)
};

PaletteMix fitPalette256(int32_t rgb);

// 0xRRGGBB of palette index 16 to 255, as xterm shows it.
int32_t palette256Rgb(int index);

// The index a cell at (x, y) shows: the 4 x 4 ordered (Bayer) pattern.
inline int palette256At(PaletteMix mix, int x, int y) {
  static constexpr uint8_t kOrder[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return kOrder[y & 3][x & 3] < mix.level ? mix.other : mix.nearest;
}

}  // namespace host
