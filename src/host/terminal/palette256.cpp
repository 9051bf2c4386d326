// OKLab (Ottosson's perceptual space): equal distances look about equally
// different, unlike RGB, where the nearest cube colour of a dark purple is
// a grey. Two colours in a pattern mix as light does, so the mix is taken
// in linear RGB before it is measured.
#include "host/terminal/palette256.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace host {

namespace {

struct Lab {
  float l, a, b;
};
struct Linear {
  float r, g, b;
};

float linearOf(int value) {
  float c = float(value) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Linear linearOfRgb(int32_t rgb) { return {linearOf(rgb >> 16 & 255), linearOf(rgb >> 8 & 255), linearOf(rgb & 255)}; }

Lab labOf(Linear c) {
  float l = std::cbrt(0.4122214708f * c.r + 0.5363325363f * c.g + 0.0514459929f * c.b);
  float m = std::cbrt(0.2119034982f * c.r + 0.6806995451f * c.g + 0.1073969566f * c.b);
  float s = std::cbrt(0.0883024619f * c.r + 0.2817188376f * c.g + 0.6299787005f * c.b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

float distance(const Lab& x, const Lab& y) {
  float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

constexpr int kFirst = 16, kCount = 240;
// How many of the nearest colours are tried as the second of a mix.
constexpr int kPartners = 7;

struct Palette {
  std::array<int32_t, kCount> rgb;
  std::array<Linear, kCount> linear;
  std::array<Lab, kCount> lab;
  Palette() {
    static const int kLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int i = 0; i < kCount; ++i) {
      int index = kFirst + i;
      int32_t value;
      if (index < 232) {
        int c = index - 16;
        value = kLevels[c / 36] << 16 | kLevels[c / 6 % 6] << 8 | kLevels[c % 6];
      } else {
        int grey = 8 + 10 * (index - 232);
        value = grey << 16 | grey << 8 | grey;
      }
      rgb[size_t(i)] = value;
      linear[size_t(i)] = linearOfRgb(value);
      lab[size_t(i)] = labOf(linear[size_t(i)]);
    }
  }
};

const Palette& palette() {
  static const Palette kPalette;
  return kPalette;
}

}  // namespace

int32_t palette256Rgb(int index) { return palette().rgb[size_t(std::clamp(index, kFirst, 255) - kFirst)]; }

PaletteMix fitPalette256(int32_t rgb) {
  const Palette& p = palette();
  const Lab want = labOf(linearOfRgb(rgb));
  std::array<std::pair<float, int>, kCount> byDistance;
  for (int i = 0; i < kCount; ++i) byDistance[size_t(i)] = {distance(want, p.lab[size_t(i)]), i};
  std::partial_sort(byDistance.begin(), byDistance.begin() + kPartners + 1, byDistance.end());
  const int nearest = byDistance[0].second;
  PaletteMix best{uint8_t(kFirst + nearest), uint8_t(kFirst + nearest), 0};
  float bestDistance = byDistance[0].first;
  const Linear a = p.linear[size_t(nearest)];
  for (int k = 1; k <= kPartners; ++k) {
    const int partner = byDistance[size_t(k)].second;
    const Linear b = p.linear[size_t(partner)];
    for (int level = 1; level < 16; ++level) {
      float t = float(level) / 16.0f;
      Linear mixed{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
      float d = distance(want, labOf(mixed));
      if (d < bestDistance) {
        bestDistance = d;
        best = {uint8_t(kFirst + nearest), uint8_t(kFirst + partner), uint8_t(level)};
      }
    }
  }
  return best;
}

}  // namespace host
