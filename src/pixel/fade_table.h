// RGB565 brightness by lookup: levels in 32nds, two reads and an add a pixel.
#pragma once

#include <cstdint>

constexpr int kFadeLevels = 63;
constexpr uint8_t kFullLevel = 32;
constexpr int kFadeTableEntries = 65536 + kFadeLevels * 32;  // 67552

extern uint16_t FadeTable[kFadeTableEntries];

void buildFadeTable();

inline uint16_t fadePixel(uint16_t pixel, uint8_t level) {
  return static_cast<uint16_t>(FadeTable[(pixel & 0xF81F) + level * 32] +
                               FadeTable[65536 + ((pixel & 0x07E0) >> 6) + level * 32]);
}

// The same scaling computed instead of looked up, for levels 0..32: each
// channel times the level, shifted down, all in 16 bits. It gives the
// table's value for every pixel and level (a test checks them all), and
// unlike two dependent table reads it runs many pixels per instruction.
// Each product is at most 31 x 32 and is cut to 16 bits before its shift,
// so the vector loops multiply in 16-bit lanes instead of widening to 32.
inline uint16_t scalePixel(uint16_t pixel, uint16_t level) {
  const uint16_t red = static_cast<uint16_t>((pixel >> 11) * level);
  const uint16_t green = static_cast<uint16_t>(((pixel >> 6) & 31) * level);
  const uint16_t blue = static_cast<uint16_t>((pixel & 31) * level);
  return static_cast<uint16_t>((red >> 5) << 11 | (green >> 4) << 5 | (blue >> 5));
}

// Below full brightness (levels 0..31) each channel can stay in place: the
// level as a 16-bit fraction (level << 11 is level / 32) and the high half
// of one product per channel give scalePixel's value with fewer steps.
inline uint16_t levelFraction(uint16_t level) { return static_cast<uint16_t>(level << 11); }

inline uint16_t scalePixelBy(uint16_t pixel, uint16_t fraction) {
  const auto high = [fraction](uint32_t channel) { return static_cast<uint16_t>((channel * fraction) >> 16); };
  return static_cast<uint16_t>((high(pixel & 0xF800u) & 0xF800) | (high(pixel & 0x07C0u) & 0x07E0) |
                               high(pixel & 0x001Fu));
}
