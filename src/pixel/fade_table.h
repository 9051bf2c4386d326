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
