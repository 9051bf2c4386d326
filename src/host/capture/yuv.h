// Pictures for the H.264 encoder: 4:2:0 Y'CbCr, BT.709 in limited range
// (what the file says it holds, so every player shows the same colours).
#pragma once

#include <cstdint>

namespace host {

// One plane after another: Y (w x h), Cb and Cr (w/2 x h/2). Even sizes.
struct I420 {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int width, height;
};

// From 0x00RRGGBB words, rows `pitch` words apart.
void xrgbToI420(const uint32_t* pixels, int pitch, const I420& out);

// From an RGB565 picture enlarged kx times across and ky times down (each
// pixel a block): converted at the picture's own size and spread, the
// cheapest way to the same result as enlarging first.
void blocks565ToI420(const uint16_t* pixels, int width, int height, int pitch, int kx, int ky, const I420& out);

}  // namespace host
