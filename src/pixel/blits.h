// Keyed cross-fade of an overlay into a 320-wide picture, and whole-picture fades.
#pragma once

#include <cstdint>

constexpr uint8_t kMinBlendLevel = 3;

void blendKeyed(uint16_t* destination, uint16_t x, uint16_t y, const uint16_t* image, uint8_t width, uint8_t height,
                uint8_t level);
void fadeBuffer(uint16_t* picture, uint8_t level);
