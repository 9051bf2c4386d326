// RGB565 widened to 8 bits a channel, the one way the host does it: each
// channel's top bits repeated into the bits below (r8 = r5 << 3 | r5 >> 2,
// g8 = g6 << 2 | g6 >> 4), so black stays 0 and white becomes 255, as SDL
// and the capture card widen it. For every host that turns the machine's
// pictures into 8-bit ones: looks, the terminal, PNG, the browser.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

constexpr uint8_t red8Of565(uint16_t p) { return uint8_t((p >> 11) << 3 | (p >> 11) >> 2); }
constexpr uint8_t green8Of565(uint16_t p) { return uint8_t(((p >> 5) & 63) << 2 | ((p >> 5) & 63) >> 4); }
constexpr uint8_t blue8Of565(uint16_t p) { return uint8_t((p & 31) << 3 | (p & 31) >> 2); }

// 0x00RRGGBB.
constexpr uint32_t rgb888Of565(uint16_t p) {
  return uint32_t(red8Of565(p)) << 16 | uint32_t(green8Of565(p)) << 8 | blue8Of565(p);
}

// rgb888Of565 of every RGB565 value, made once: for loops over whole pictures.
inline const uint32_t* rgb888Table565() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) t[v] = rgb888Of565(uint16_t(v));
    return t;
  }();
  return table.data();
}

}  // namespace host
