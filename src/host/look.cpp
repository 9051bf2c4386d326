#include "host/look.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/pixels.h"

namespace host {

namespace {

// RGB565 to 0x00RRGGBB (host/pixels.h).
const uint32_t* widened565() { return rgb888Table565(); }

struct Transfer {
  uint16_t light[256];
  uint8_t encoded[4097];  // by light / 16, rounded
};

const Transfer& transfer() {
  static const Transfer t = [] {
    Transfer x{};
    for (int v = 0; v < 256; ++v) {
      double c = v / 255.0;
      double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      x.light[v] = uint16_t(std::lround(l * 65535));
    }
    for (int i = 0; i <= 4096; ++i) {
      double l = std::min(1.0, i * 16 / 65535.0);
      double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      x.encoded[i] = uint8_t(std::lround(std::clamp(c, 0.0, 1.0) * 255));
    }
    return x;
  }();
  return t;
}

inline uint8_t encode(const Transfer& t, uint32_t light) { return t.encoded[std::min<uint32_t>((light + 8) >> 4, 4096)]; }

// The light of one channel of a word, at shift 16, 8 or 0.
inline uint32_t channelLight(const Transfer& t, uint32_t word, int shift) { return t.light[(word >> shift) & 255]; }

// Two words mixed in linear light, w/256 of the second.
inline uint32_t mix(const Transfer& t, uint32_t a, uint32_t b, int w) {
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    int la = int(channelLight(t, a, shift)), lb = int(channelLight(t, b, shift));
    out |= uint32_t(encode(t, uint32_t(la + (((lb - la) * w) >> 8)))) << shift;
  }
  return out;
}

// A canvas's word (bytes R, G, B, 255) from an 0x00RRGGBB one.
inline uint32_t rgbaWord(uint32_t xrgb) {
  if constexpr (std::endian::native == std::endian::little) {
    // As arithmetic, which the compiler does many words at a time.
    return 0xff000000u | (xrgb & 0xff) << 16 | (xrgb & 0xff00) | (xrgb >> 16 & 0xff);
  } else {
    uint8_t bytes[4] = {uint8_t(xrgb >> 16), uint8_t(xrgb >> 8), uint8_t(xrgb), 255};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
  }
}

void toRgba(uint32_t* row, int count) {
  for (int x = 0; x < count; ++x) row[x] = rgbaWord(row[x]);
}

}  // namespace

uint16_t linearOf8(uint8_t value) { return transfer().light[value]; }
uint8_t encodeLinear(uint32_t light) { return encode(transfer(), light); }

const char* lookName(Look look) {
  switch (look) {
    case Look::kPixel:
      return "pixel";
    case Look::kSharp:
      return "sharp";
    case Look::kCrt:
      return "crt";
  }
  return "?";
}

bool parseLook(const std::string& name, Look* out) {
  for (Look look : {Look::kPixel, Look::kSharp, Look::kCrt}) {
    if (name == lookName(look)) {
      *out = look;
      return true;
    }
  }
  return false;
}

int crtGapRows(int scale) { return std::max(1, scale / 3); }

IntegerFit integerFit(int outputWidth, int outputHeight, int width, int height) {
  IntegerFit best;
  if (width <= 0 || height <= 0 || outputWidth < width || outputHeight < height) return best;
  double bestOff = 0;
  for (int across = 1; across * width <= outputWidth; ++across) {
    for (int down = 1; down * height <= outputHeight; ++down) {
      double shape = double(across * width) / double(down * height);
      double off = std::fabs(shape / (4.0 / 3.0) - 1);
      if (off > 0.05 + 1e-9) continue;
      int area = across * down, bestArea = best.across * best.down;
      if (best.valid && (area < bestArea || (area == bestArea && off >= bestOff))) continue;
      best.valid = true;
      best.across = across;
      best.down = down;
      bestOff = off;
    }
  }
  if (best.valid) {
    best.width = best.across * width;
    best.height = best.down * height;
    best.x = (outputWidth - best.width) / 2;
    best.y = (outputHeight - best.height) / 2;
  }
  return best;
}

Area aspectArea(int outputWidth, int outputHeight) {
  int w = std::max(1, std::min(outputWidth, outputHeight * 4 / 3));
  int h = std::max(1, std::min(outputHeight, w * 3 / 4));
  return {(outputWidth - w) / 2, (outputHeight - h) / 2, w, h};
}

int naturalUnits(int modeWidth) { return std::max(1, modeWidth / kUnitWidth); }

int scaledUnits(int modeWidth, int scale) { return std::max(1, scale) * naturalUnits(modeWidth); }

int uploadUnits(int modeWidth, int modeHeight, int maxLines) {
  static const int kSquare[] = {3, 4, 6, 9}, kTall[] = {5, 10};
  bool square = modeWidth * 3 == modeHeight * 4;
  const int* units = square ? kSquare : kTall;
  int count = square ? 4 : 2;
  int best = units[0];
  for (int i = 0; i < count; ++i)
    if (units[i] * kUnitHeight <= maxLines) best = units[i];
  return best;
}

Look effectiveLook(Look wanted, int sw, int sh, int dw, int dh) {
  if (wanted != Look::kCrt) return wanted;
  bool whole = sw > 0 && sh > 0 && dw % sw == 0 && dh % sh == 0;
  if (whole && dw / sw >= kCrtMinimumScale && dh / sh >= kCrtMinimumScale) return Look::kCrt;
  return Look::kSharp;
}

LookRenderer::LookRenderer(Look look, PixelOrder order) : look_(look), order_(order) {}

void LookRenderer::plan(Look look, int sw, int sh, int dw, int dh) {
  if (look == planned_ && sw == sw_ && sh == sh_ && dw == dw_ && dh == dh_) return;
  planned_ = look;
  sw_ = sw;
  sh_ = sh;
  dw_ = dw;
  dh_ = dh;
  // Each output pixel's centre, placed in the whole-number enlargement
  // (or, for the CRT's glow, in the source itself) and read between the
  // two pixels either side.
  auto taps = [&](int in, int out, std::vector<Tap>* list) {
    list->resize(size_t(out));
    // Sharp enlarges by the whole number at or above the scale, then
    // comes down to the size: the mixed band at each pixel's edge is then
    // under one output pixel wide.
    int k = look == Look::kSharp ? std::max(1, (out + in - 1) / in) : look == Look::kCrt ? 1 : 0;
    for (int i = 0; i < out; ++i) {
      Tap& t = (*list)[size_t(i)];
      if (k == 0) {  // nearest: the source pixel under the centre
        t.s0 = t.s1 = int((2 * int64_t(i) + 1) * in / (2 * int64_t(out)));
        t.w = 0;
        continue;
      }
      int64_t inter = int64_t(in) * k;
      int64_t num = (2 * int64_t(i) + 1) * inter - out, den = 2 * int64_t(out);
      int64_t i0 = num <= 0 ? 0 : num / den;
      int w = num <= 0 ? 0 : int(((num % den) * 256 + den / 2) / den);
      if (w == 256) {
        ++i0;
        w = 0;
      }
      i0 = std::min(i0, inter - 1);
      int64_t i1 = std::min(i0 + 1, inter - 1);
      t.s0 = int(i0 / k);
      t.s1 = int(i1 / k);
      t.w = t.s0 == t.s1 ? 0 : w;
      if (t.w == 0) t.s1 = t.s0;
    }
  };
  taps(sw, dw, &columns_);
  plainAcross_ = look != Look::kCrt &&
                 std::all_of(columns_.begin(), columns_.end(), [](const Tap& c) { return c.w == 0; });
  wholeAcross_ = 0;
  if (plainAcross_ && dw % sw == 0) {
    int k = dw / sw;
    bool inTurn = true;
    for (int x = 0; x < dw && inTurn; ++x) inTurn = columns_[size_t(x)].s0 == x / k;
    if (inTurn) wholeAcross_ = k;
  }
  line_.resize(size_t(sw));
  // Sharp across: the output's columns as runs of one source pixel, and
  // the columns between that mix two.
  runs_.clear();
  if (look == Look::kSharp && !plainAcross_)
    for (int x = 0; x < dw; ++x) {
      const Tap& c = columns_[size_t(x)];
      if (c.w == 0 && !runs_.empty() && !runs_.back().mix && runs_.back().s0 == c.s0)
        ++runs_.back().x1;
      else
        runs_.push_back({x, x + 1, c.s0, c.s1, c.w ? &pairMix(c.w) : nullptr});
    }
  if (look == Look::kCrt) {
    rows_.clear();  // drawCrt keeps its working rows to the few it needs
  } else {
    taps(sh, dh, &rows_);
  }
}

Look LookRenderer::draw(const uint16_t* source, int sw, int sh, int sourcePitch, uint32_t* out, int dw, int dh,
                        int outPitch) {
  if (!source || !out || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return look_;
  Look look = effectiveLook(look_, sw, sh, dw, dh);
  plan(look, sw, sh, dw, dh);
  keptValid_ = false;  // that output is no longer known to hold it
  markChanges(source, sourcePitch, false, false);
  render(look, source, sourcePitch, out, outPitch);
  return look;
}

Look LookRenderer::drawChanges(const uint16_t* source, int sw, int sh, int sourcePitch, uint32_t* out, int dw, int dh,
                               int outPitch, std::vector<Band>* bands) {
  bands->clear();
  if (!source || !out || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return look_;
  Look look = effectiveLook(look_, sw, sh, dw, dh);
  plan(look, sw, sh, dw, dh);
  bool whole = !keptValid_ || keptLook_ != look || keptW_ != sw || keptH_ != sh || keptDw_ != dw || keptDh_ != dh;
  if (whole) {
    kept_.resize(size_t(sw) * sh);
    keptLook_ = look;
    keptW_ = sw;
    keptH_ = sh;
    keptDw_ = dw;
    keptDh_ = dh;
  }
  markChanges(source, sourcePitch, !whole, true);
  keptValid_ = true;
  render(look, source, sourcePitch, out, outPitch);
  for (int y = 0; y < dh; ++y) {
    if (!wanted_[size_t(y)]) continue;
    if (!bands->empty() && bands->back().end == y)
      bands->back().end = y + 1;
    else
      bands->push_back({y, y + 1});
  }
  return look;
}

// Which source rows differ from the kept picture (compare; else all of
// them), the kept picture brought up to date (keep), and the output rows
// that read a changed row.
void LookRenderer::markChanges(const uint16_t* source, int sourcePitch, bool compare, bool keep) {
  const int sw = sw_, sh = sh_;
  changed_.assign(size_t(sh), 1);
  if (compare || keep) {
    for (int y = 0; y < sh; ++y) {
      const uint16_t* row = source + size_t(y) * sourcePitch;
      uint16_t* kept = kept_.data() + size_t(y) * sw;
      if (compare && std::memcmp(kept, row, size_t(sw) * 2) == 0)
        changed_[size_t(y)] = 0;
      else if (keep)
        std::memcpy(kept, row, size_t(sw) * 2);
    }
  }
  wanted_.assign(size_t(dh_), 0);
  if (planned_ == Look::kCrt) {
    // Each line's rows take the glow of the two lines either side.
    const int ky = dh_ / sh;
    for (int sy = 0; sy < sh; ++sy) {
      bool any = false;
      for (int d = -2; d <= 2 && !any; ++d) any = changed_[size_t(std::clamp(sy + d, 0, sh - 1))];
      if (any) std::fill_n(wanted_.begin() + ptrdiff_t(sy) * ky, ky, uint8_t(1));
    }
  } else {
    for (int y = 0; y < dh_; ++y) {
      const Tap& r = rows_[size_t(y)];
      wanted_[size_t(y)] = changed_[size_t(r.s0)] | changed_[size_t(r.s1)];
    }
  }
}

void LookRenderer::render(Look look, const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch) {
  if (look == Look::kCrt)
    drawCrt(source, sourcePitch, out, outPitch);
  else
    drawSharp(source, sourcePitch, out, outPitch);
}

const LookRenderer::PairMix& LookRenderer::pairMix(int w) {
  if (pairs_.empty()) pairs_.resize(256);
  std::unique_ptr<PairMix>& table = pairs_[size_t(w)];
  if (!table) {
    // mix() itself, one channel at a time: red for the 5-bit pairs (blue
    // widens the same way), green for the 6-bit ones.
    const Transfer& t = transfer();
    table = std::make_unique<PairMix>();
    for (int a = 0; a < 32; ++a)
      for (int b = 0; b < 32; ++b)
        table->five[a * 32 + b] =
            uint8_t(mix(t, rgb888Of565(uint16_t(a << 11)), rgb888Of565(uint16_t(b << 11)), w) >> 16);
    for (int a = 0; a < 64; ++a)
      for (int b = 0; b < 64; ++b)
        table->six[a * 64 + b] =
            uint8_t(mix(t, rgb888Of565(uint16_t(a << 5)), rgb888Of565(uint16_t(b << 5)), w) >> 8);
  }
  return *table;
}

// The mix of two RGB565 pixels by their channels' pairs.
inline uint32_t LookRenderer::mixed565(const PairMix& m, uint16_t p, uint16_t q) {
  return uint32_t(m.five[(p >> 11) << 5 | q >> 11]) << 16 | uint32_t(m.six[((p >> 5) & 63) << 6 | ((q >> 5) & 63)]) << 8 |
         m.five[(p & 31) << 5 | (q & 31)];
}

// A word of the output's order from an 0x00RRGGBB one.
inline uint32_t LookRenderer::outWord(uint32_t xrgb) const {
  return order_ == PixelOrder::kXrgb ? xrgb : rgbaWord(xrgb);
}

// One source row across the output: each run's pixel once, then repeated.
void LookRenderer::sharpRow(const uint16_t* sourceRow, uint32_t* out) const {
  const uint32_t* wide = widened565();
  for (const Run& r : runs_) {
    uint32_t v = outWord(r.mix ? mixed565(*r.mix, sourceRow[r.s0], sourceRow[r.s1]) : wide[sourceRow[r.s0]]);
    for (int x = r.x0; x < r.x1; ++x) out[x] = v;
  }
}

// Two source rows mixed down at weight w (down: its table), across the
// output. A run of one source pixel mixes by the table; a column that
// mixes across mixes each row across first, then the two by mix(), as
// the enlargement's pixels would be.
void LookRenderer::sharpMixedRow(const uint16_t* a, const uint16_t* b, const PairMix& down, int w,
                                 uint32_t* out) const {
  const Transfer& t = transfer();
  const uint32_t* wide = widened565();
  for (const Run& r : runs_) {
    uint32_t v;
    if (r.mix) {
      uint32_t p = mixed565(*r.mix, a[r.s0], a[r.s1]), q = mixed565(*r.mix, b[r.s0], b[r.s1]);
      v = p == q ? p : mix(t, p, q, w);
    } else {
      uint16_t p = a[r.s0], q = b[r.s0];
      v = p == q ? wide[p] : mixed565(down, p, q);
    }
    v = outWord(v);
    for (int x = r.x0; x < r.x1; ++x) out[x] = v;
  }
}

// A row at the source's width spread across the output's.
void LookRenderer::spread(const uint32_t* line, uint32_t* row) const {
  const int k = wholeAcross_, sw = sw_;
  if (k == 1) {
    std::memcpy(row, line, size_t(sw) * 4);
  } else if (k >= 2) {
    // Four copies of a pixel's word at a time: those past its k columns
    // are the next pixel's, written over by it; the last pixel's one by one.
    typedef uint32_t Quad __attribute__((vector_size(16)));
    for (int s = 0; s < sw - 1; ++s) {
      uint32_t v = line[s];
      Quad q = {v, v, v, v};
      uint32_t* at = row + size_t(s) * k;
      for (int j = 0; j < k; j += 4) std::memcpy(at + j, &q, sizeof q);
    }
    for (int x = (sw - 1) * k; x < sw * k; ++x) row[x] = line[sw - 1];
  } else {
    for (int x = 0; x < dw_; ++x) row[x] = line[columns_[size_t(x)].s0];
  }
}

// Each output row wanted this time: copied from the row above when both
// read the same source rows alike, else made by make(tap, row).
template <typename Make>
inline void LookRenderer::eachRow(uint32_t* out, int outPitch, Make&& make) {
  const int dw = dw_, dh = dh_;  // held here: the rows' stores could be them
  const Tap* previous = nullptr;
  uint32_t* previousRow = nullptr;
  for (int y = 0; y < dh; ++y) {
    if (!wanted_[size_t(y)]) {
      previous = nullptr;
      continue;
    }
    const Tap& r = rows_[size_t(y)];
    uint32_t* row = out + size_t(y) * outPitch;
    if (previous && previous->s0 == r.s0 && previous->s1 == r.s1 && previous->w == r.w)
      std::memcpy(row, previousRow, size_t(dw) * 4);
    else
      make(r, row);
    previous = &r;
    previousRow = row;
  }
}

// No column mixes: each row is one source row, or two mixed, made at the
// source's width and then spread.
void LookRenderer::drawPlainAcross(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch) {
  uint32_t* __restrict line = line_.data();
  const int sw = sw_;
  const bool rgba = order_ == PixelOrder::kRgba;
  eachRow(out, outPitch, [&](const Tap& r, uint32_t* row) {
    const uint16_t* __restrict a = source + size_t(r.s0) * sourcePitch;
    if (r.w == 0) {
      for (int s = 0; s < sw; ++s) line[s] = rgb888Of565(a[s]);
    } else {
      const uint16_t* __restrict b = source + size_t(r.s1) * sourcePitch;
      const PairMix& m = pairMix(r.w);
      for (int s = 0; s < sw; ++s) line[s] = a[s] == b[s] ? rgb888Of565(a[s]) : mixed565(m, a[s], b[s]);
    }
    if (rgba) toRgba(line, sw);
    spread(line, row);
  });
}

void LookRenderer::drawSharp(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch) {
  if (plainAcross_) {
    drawPlainAcross(source, sourcePitch, out, outPitch);
    return;
  }
  eachRow(out, outPitch, [&](const Tap& r, uint32_t* row) {
    if (r.w == 0)
      sharpRow(source + size_t(r.s0) * sourcePitch, row);
    else
      sharpMixedRow(source + size_t(r.s0) * sourcePitch, source + size_t(r.s1) * sourcePitch, pairMix(r.w), r.w, row);
  });
}

void LookRenderer::drawCrt(const uint16_t* source, int sourcePitch, uint32_t* out, int outPitch) {
  const Transfer& t = transfer();
  // The light of each 5- and 6-bit channel value, widened as ever.
  uint16_t light5[32], light6[64];
  for (int v = 0; v < 32; ++v) light5[v] = t.light[red8Of565(uint16_t(v << 11))];
  for (int v = 0; v < 64; ++v) light6[v] = t.light[green8Of565(uint16_t(v << 5))];
  const int ky = dh_ / sh_;
  // The light of each pixel with its glow, then made brighter or darker
  // for the beam or gap row and the grille's stripe of its own colour or
  // another's: four tables from light (in 16ths) to the channel's code.
  const int gap = crtGapRows(ky);
  if (crtTablesFor_ != ky) {
    const double beam = double(ky) / ((ky - gap) + gap * kCrtGapLight);
    const double mask = 3 / (1 + 2 * kCrtMaskLight);
    std::fill_n(crtCodes_, 4097, 0u);
    for (int kind = 0; kind < 4; ++kind) {
      double f = beam * mask * (kind & 2 ? kCrtGapLight : 1) * (kind & 1 ? 1 : kCrtMaskLight);
      for (int i = 0; i <= 4096; ++i)
        crtCodes_[i] |= uint32_t(encode(t, uint32_t(std::min(65535.0, i * 16 * f)))) << (8 * kind);
    }
    crtTablesFor_ = ky;
  }
  const uint32_t keep = uint32_t(std::lround((1 - kCrtGlow) * 4096));
  if (crtMask_.size() != size_t(dw_)) {
    crtMask_.resize(size_t(dw_));
    for (int x = 0; x < dw_; ++x) crtMask_[size_t(x)] = 0xFF0000u >> (8 * (x % 3));  // red, green, blue
  }
  CrtFigures f{light5, light6, keep, uint32_t(std::lround(kCrtGlow * 4096)), gap};
#if defined(__x86_64__) && defined(__GNUC__)
  // Twice the width where the processor has it: the same integers, so the
  // same picture.
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (wide) {
    crtRowsAvx2(source, sourcePitch, out, outPitch, f);
    return;
  }
#endif
  crtRows<0>(source, sourcePitch, out, outPitch, f);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void LookRenderer::crtRowsAvx2(const uint16_t* source, int sourcePitch, uint32_t* out,
                                                               int outPitch, const CrtFigures& f) {
  crtRows<1>(source, sourcePitch, out, outPitch, f);
}
#endif

template <int>
inline void LookRenderer::crtRows(const uint16_t* source, int sourcePitch, uint32_t* out,
                                                         int outPitch, const CrtFigures& f) {
  const int sw = sw_, sh = sh_, kx = dw_ / sw_, ky = dh_ / sh_;
  const int n = sw * 3;
  const uint16_t* light5 = f.light5;
  const uint16_t* light6 = f.light6;
  const uint32_t keep = f.keep, share = f.share;
  const int gap = f.gap;
  // Row by row, five source rows at a time in rings: each in linear light
  // and blurred across (1 4 6 4 1, edges held), then blurred down for the
  // glow of the middle one; so the working rows stay in the cache. Each
  // row holds its red, green and blue planes one after the other.
  linear_.resize(size_t(n) * 5);
  rowA_.resize(std::max(rowA_.size(), size_t(n) * 5));
  std::vector<uint32_t>& across = rowA_;
  auto prepare = [&](int y) __attribute__((always_inline)) {
    const uint16_t* s = source + size_t(y) * sourcePitch;
    uint16_t* __restrict l = &linear_[size_t(y % 5) * n];
    for (int x = 0; x < sw; ++x) {
      uint16_t p = s[x];
      l[x] = light5[p >> 11];
      l[sw + x] = light6[(p >> 5) & 63];
      l[2 * sw + x] = light5[p & 31];
    }
    for (int c = 0; c < 3; ++c) {
      const uint16_t* __restrict plane = l + c * sw;
      uint32_t* __restrict a = &across[size_t(y % 5) * n + size_t(c) * sw];
      auto edge = [&](int x) __attribute__((always_inline)) {
        a[x] = plane[std::max(x - 2, 0)] + 4u * plane[std::max(x - 1, 0)] + 6u * plane[x] +
               4u * plane[std::min(x + 1, sw - 1)] + plane[std::min(x + 2, sw - 1)];
      };
      for (int x = 0; x < std::min(2, sw); ++x) edge(x);
      for (int x = 2; x < sw - 2; ++x)
        a[x] = plane[x - 2] + 4u * plane[x - 1] + 6u * plane[x] + 4u * plane[x + 1] + plane[x + 2];
      for (int x = std::max(2, sw - 2); x < sw; ++x) edge(x);
    }
  };
  // Each source pixel makes two words for each kind of row: all its
  // channels as off the grille's stripe, and all as on it. An output
  // pixel takes its stripe's channel from the one and the rest from the
  // other (crtMask_: the stripe's channel of each output column).
  std::vector<uint32_t>& words = rowB_;
  words.resize(std::max(words.size(), size_t(sw) * 4 + size_t(n)));
  uint32_t* __restrict offWords[2] = {words.data(), words.data() + sw};
  uint32_t* __restrict onWords[2] = {words.data() + 2 * sw, words.data() + 3 * sw};
  uint32_t* __restrict codeRow = words.data() + 4 * sw;  // each channel's four codes
  glow_.resize(std::max(glow_.size(), size_t(n)));
  const int dw = dw_;  // held here: the rows' stores could be it
  int prepared = 0;
  for (int sy = 0; sy < sh; ++sy) {
    for (; prepared < sh && prepared <= sy + 2; ++prepared) prepare(prepared);
    if (!wanted_[size_t(sy) * ky]) continue;
    const uint32_t* r0 = &across[size_t(std::max(sy - 2, 0) % 5) * n];
    const uint32_t* r1 = &across[size_t(std::max(sy - 1, 0) % 5) * n];
    const uint32_t* r2 = &across[size_t(sy % 5) * n];
    const uint32_t* r3 = &across[size_t(std::min(sy + 1, sh - 1) % 5) * n];
    const uint32_t* r4 = &across[size_t(std::min(sy + 2, sh - 1) % 5) * n];
    const uint16_t* l = &linear_[size_t(sy % 5) * n];
    // Each channel's light with its glow, in 16ths.
    uint16_t* __restrict at = glow_.data();
    for (int i = 0; i < n; ++i) {
      uint32_t sum = (r0[i] + 4u * r1[i] + 6u * r2[i] + 4u * r3[i] + r4[i] + 128) >> 8;  // the blur's light
      uint32_t glow = (sum * share + 2048) >> 12;
      at[i] = uint16_t(std::min<uint32_t>((((l[i] * keep) >> 12) + glow + 8) >> 4, 4096));
    }
    for (int i = 0; i < n; ++i) codeRow[i] = crtCodes_[at[i]];
    const uint32_t* cr = codeRow;
    const uint32_t* cg = codeRow + sw;
    const uint32_t* cb = codeRow + 2 * sw;
    for (int kind = 0; kind < 4; ++kind) {
      uint32_t* __restrict to = kind & 1 ? onWords[kind >> 1] : offWords[kind >> 1];
      const int shift = 8 * kind;
      for (int sx = 0; sx < sw; ++sx)
        to[sx] = ((cr[sx] >> shift) & 255) << 16 | ((cg[sx] >> shift) & 255) << 8 | ((cb[sx] >> shift) & 255);
    }
    uint32_t* first = out + size_t(sy) * ky * outPitch;
    for (int kind = 0; kind < 2; ++kind) {  // beam rows, then gap rows
      int from = kind ? ky - gap : 0, to = kind ? ky : ky - gap;
      uint32_t* row = first + size_t(from) * outPitch;
      const uint32_t* offRow = offWords[kind];
      const uint32_t* onRow = onWords[kind];
      const uint32_t* mask = crtMask_.data();
      // Four output pixels at a time, as in spread(): those past a source
      // pixel's kx columns are the next one's, written over by it.
      typedef uint32_t Quad __attribute__((vector_size(16)));
      for (int sx = 0; sx < sw - 1; ++sx) {
        uint32_t f = offRow[sx], o = onRow[sx];
        Quad offs = {f, f, f, f}, ons = {o, o, o, o};
        for (int j = 0; j < kx; j += 4) {
          Quad m;
          std::memcpy(&m, mask + sx * kx + j, sizeof m);
          Quad v = (offs & ~m) | (ons & m);
          std::memcpy(row + sx * kx + j, &v, sizeof v);
        }
      }
      for (int x = (sw - 1) * kx; x < dw; ++x)
        row[x] = (offRow[sw - 1] & ~mask[x]) | (onRow[sw - 1] & mask[x]);
      if (order_ == PixelOrder::kRgba) toRgba(row, dw);
      for (int y = from + 1; y < to; ++y) std::memcpy(first + size_t(y) * outPitch, row, size_t(dw) * 4);
    }
  }
}

}  // namespace host
