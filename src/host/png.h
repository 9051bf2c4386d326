// PNG pictures of RGB565 frames: the snapshots (recording.cpp), the tests
// and the tools.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The shape of a picture's pixels (PNG's pHYs): pixels per unit across
// and down; none when either is 0 (square, to every viewer).
struct PngAspect {
  uint32_t across = 0, down = 0;
};
// The pixels of a width x height picture shown at 4:3 (320 x 200: 6 across
// for 5 down).
PngAspect pngAspectOf4by3(int width, int height);

// Written as a fresh file renamed over path when complete; false, with the
// reason in *why when given, when it could not be.
bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels,
                 std::string* why = nullptr, const PngAspect& aspect = PngAspect{});
// The same from 0x00RRGGBB words.
bool writePngXrgb(const std::string& path, const uint32_t* pixels, int width, int height, int rowPixels,
                  std::string* why = nullptr);

}  // namespace host
