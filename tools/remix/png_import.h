// Reading the PNGs of a remix folder: any PNG as straight 8-bit RGBA, then
// packed into RGB565 words. Kept apart from the tool so the fuzzer runs the
// very same code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace remix {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Reads the PNG on stream. Empty message on success. The pixels are only
// decoded when the picture is width x height, so a huge one costs nothing;
// picture->width and height always tell what the file holds.
std::string readPng(std::FILE* stream, int width, int height, Picture* picture);

// Converts one width x height frame whose top left corner is column left of
// the picture, dithered from the frame's own corner.
void packFrame(const Picture& picture, int left, int width, int height, bool keyed, uint16_t* out);

}  // namespace remix
