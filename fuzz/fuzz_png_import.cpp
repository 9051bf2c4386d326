// libFuzzer target: any bytes as a PNG of a remix folder, read and packed
// the way kavro-remix import does. The first byte chooses keyed or opaque
// packing; the picture is decoded at its own size when that is small, at
// the show's full-screen size otherwise (which then reads only the header).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "png_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool keyed = data[0] & 1;
  std::FILE* stream = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!stream) return 0;
  remix::Picture header;
  remix::readPng(stream, 0, 0, &header);  // size only
  int width = 320, height = 200;
  if (header.width > 0 && header.height > 0 && header.width <= 1024 && header.height <= 1024) {
    width = header.width;
    height = header.height;
  }
  std::rewind(stream);
  remix::Picture picture;
  if (remix::readPng(stream, width, height, &picture).empty() && !picture.rgba.empty()) {
    std::vector<uint16_t> words(size_t(width) * size_t(height));
    remix::packFrame(picture, 0, width, height, keyed, words.data());
  }
  std::fclose(stream);
  return 0;
}
