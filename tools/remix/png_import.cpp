/*
 * Decodes a PNG to RGBA through libpng's simplified API and hands single frames to the RGB565
 * packer.
 */
#include "png_import.h"

#include <png.h>

#include "rgb565.h"

namespace remix {

std::string readPng(std::FILE* stream, int width, int height, Picture* picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_stdio(&image, stream)) {
    std::string why = image.message;
    png_image_free(&image);
    return why;
  }
  image.format = PNG_FORMAT_RGBA;
  picture->width = int(image.width);
  picture->height = int(image.height);
  if (image.width != png_uint_32(width) || image.height != png_uint_32(height)) {
    // Ends the read before decoding; the empty message makes callers compare the sizes themselves.
    png_image_free(&image);
    return "";
  }
  picture->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return why;
  }
  return "";
}

// left is in pixels, four bytes each, and the stride is the whole picture's row.
void packFrame(const Picture& picture, int left, int width, int height, bool keyed, uint16_t* out) {
  art::packImage(picture.rgba.data() + size_t(left) * 4, width, height, picture.width * 4, keyed, out);
}

}  // namespace remix
