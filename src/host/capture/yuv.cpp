/*
 * Turns RGB pictures into I420 planes with integer arithmetic. Both converters write into planes
 * the caller owns, and both round chroma once, on the sum of four pixels. xrgbToI420 computes each
 * pixel; blocks565ToI420 looks its values up in tables built at first use, and works from source
 * pixels rather than enlarged ones.
 */
#include "host/capture/yuv.h"

#include <cstring>
#include <vector>

namespace host {

namespace {

// In 1/65536ths, from 8-bit R'G'B': Y' = 16 + 219 E'y, Cb/Cr = 128 + 224 E'.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;  // 0.2126 0.7152 0.0722 x 219/255
// Each chroma row sums to zero, so any grey gives exactly 128. Keep that when changing a factor.
constexpr int kUr = -6596, kUg = -22188, kUb = 28784;  // (B' - Y') / 1.8556 x 224/255
constexpr int kVr = 28784, kVg = -26145, kVb = -2639;  // (R' - Y') / 1.5748 x 224/255

// The 32768 rounds to nearest. White: 56284 x 255 + 32768, shifted, is 219, so 235.
inline uint8_t lumaOf(int r, int g, int b) { return uint8_t(16 + ((kYr * r + kYg * g + kYb * b + 32768) >> 16)); }

// Chroma of the sum of four pixels' channels.
inline uint8_t cbOf4(int r, int g, int b) { return uint8_t(128 + ((kUr * r + kUg * g + kUb * b + 131072) >> 18)); }
// The shift is 18 rather than 16 because it also divides the sum by four; 131072 is half of that.
inline uint8_t crOf4(int r, int g, int b) { return uint8_t(128 + ((kVr * r + kVg * g + kVb * b + 131072) >> 18)); }

struct Tables565 {
  uint8_t y[65536];
  int32_t cb[65536], cr[65536];  // a pixel's share of a chroma sample, x 65536
};

const Tables565& tables565() {
  // Built once, on the first call, and kept until the process ends.
  static const Tables565* t = [] {
    auto* x = new Tables565;
    for (uint32_t v = 0; v < 65536; ++v) {
      int r = int(v >> 11), g = int((v >> 5) & 63), b = int(v & 31);
      // Repeating the top bits below fills the 8-bit range: 31 becomes 255 and 16 becomes 132.
      r = r << 3 | r >> 2;
      g = g << 2 | g >> 4;
      b = b << 3 | b >> 2;
      x->y[v] = lumaOf(r, g, b);
      x->cb[v] = kUr * r + kUg * g + kUb * b;
      x->cr[v] = kVr * r + kVg * g + kVb * b;
    }
    return x;
  }();
  return *t;
}

}  // namespace

void xrgbToI420(const uint32_t* pixels, int pitch, const I420& out) {
  const int w = out.width, h = out.height;
  // Two rows and two columns go at a time, so an odd size would reach past the picture.
  for (int y = 0; y < h; y += 2) {
    const uint32_t* a = pixels + size_t(y) * pitch;
    const uint32_t* b = a + pitch;
    uint8_t* ya = out.y + size_t(y) * w;
    uint8_t* yb = ya + w;
    uint8_t* cb = out.cb + size_t(y / 2) * (w / 2);
    uint8_t* cr = out.cr + size_t(y / 2) * (w / 2);
    for (int x = 0; x < w; x += 2) {
      uint32_t p[4] = {a[x], a[x + 1], b[x], b[x + 1]};
      int rs = 0, gs = 0, bs = 0;
      for (int i = 0; i < 4; ++i) {
        int r = int(p[i] >> 16) & 255, g = int(p[i] >> 8) & 255, bl = int(p[i]) & 255;
        rs += r;
        gs += g;
        bs += bl;
        (i < 2 ? ya : yb)[x + (i & 1)] = lumaOf(r, g, bl);
      }
      cb[x / 2] = cbOf4(rs, gs, bs);
      cr[x / 2] = crOf4(rs, gs, bs);
    }
  }
}

void blocks565ToI420(const uint16_t* pixels, int width, int height, int pitch, int kx, int ky, const I420& out) {
  const Tables565& t = tables565();
  const int w = out.width, h = out.height;
  (void)height;
  // Luma: each source row once, spread across, then copied down.
  for (int sy = 0; sy * ky < h; ++sy) {
    const uint16_t* s = pixels + size_t(sy) * pitch;
    uint8_t* row = out.y + size_t(sy) * ky * w;
    for (int sx = 0; sx < width; ++sx) {
      uint8_t luma = t.y[s[sx]];
      for (int k = 0; k < kx; ++k) row[sx * kx + k] = luma;
    }
    for (int k = 1; k < ky; ++k) std::memcpy(row + size_t(k) * w, row, size_t(w));
  }
  // Chroma: each 2 x 2 block from the (up to four) source pixels under it.
  std::vector<int> left(size_t(w / 2)), right(size_t(w / 2));
  // The source columns under both halves of a chroma sample. With kx = 3, sample 1 covers output
  // columns 2 and 3, so source pixels 0 and 1; with kx = 2 both are the same pixel.
  for (int cx = 0; cx < w / 2; ++cx) {
    left[size_t(cx)] = 2 * cx / kx;
    right[size_t(cx)] = (2 * cx + 1) / kx;
  }
  for (int cy = 0; cy < h / 2; ++cy) {
    const uint16_t* a = pixels + size_t(2 * cy / ky) * pitch;
    const uint16_t* b = pixels + size_t((2 * cy + 1) / ky) * pitch;
    uint8_t* cb = out.cb + size_t(cy) * (w / 2);
    uint8_t* cr = out.cr + size_t(cy) * (w / 2);
    for (int cx = 0; cx < w / 2; ++cx) {
      uint16_t p0 = a[left[size_t(cx)]], p1 = a[right[size_t(cx)]], p2 = b[left[size_t(cx)]], p3 = b[right[size_t(cx)]];
      // The table holds unrounded shares, so the four add up to what cbOf4 would compute from
      // summed channels.
      cb[cx] = uint8_t(128 + ((t.cb[p0] + t.cb[p1] + t.cb[p2] + t.cb[p3] + 131072) >> 18));
      cr[cx] = uint8_t(128 + ((t.cr[p0] + t.cr[p1] + t.cr[p2] + t.cr[p3] + 131072) >> 18));
    }
  }
}

}  // namespace host
