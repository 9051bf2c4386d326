// PNG pictures of RGB565 frames: the snapshots (recording.cpp), the tests
// and the tools.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Written as a fresh file renamed over path when complete; false, with the
// reason in *why when given, when it could not be.
bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels,
                 std::string* why = nullptr);

}  // namespace host
