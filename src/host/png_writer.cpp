// PNG pictures of RGB565 frames, expanded to 8 bits per channel.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/safe_file.h"
#include "host/png.h"

namespace host {

namespace {

struct PngFailure {
  std::string message;
  int error = 0;  // errno when libpng gave up, for a write that failed
};

// libpng reports an error by a long jump; the message is kept for the caller.
void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  failure->error = errno;
  failure->message = message;
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// The picture through libpng into file; false with failure filled in. Kept
// apart so that nothing of the caller lives across libpng's long jump.
bool encodeRows(std::FILE* file, const uint16_t* pixels, int width, int height, int rowPixels, PngFailure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onPngError, onPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    failure->message = "out of memory";
    return false;
  }
  std::vector<png_byte> row(size_t(width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    const uint16_t* source = pixels + size_t(y) * size_t(rowPixels);
    for (int x = 0; x < width; ++x) {
      uint16_t p = source[x];
      int r = p >> 11, g = (p >> 5) & 0x3F, b = p & 0x1F;
      row[size_t(x) * 3 + 0] = png_byte(r << 3 | r >> 2);
      row[size_t(x) * 3 + 1] = png_byte(g << 2 | g >> 4);
      row[size_t(x) * 3 + 2] = png_byte(b << 3 | b >> 2);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels,
                 std::string* why) {
  std::string problem;
  std::string& reason = why ? *why : problem;
  if (!pixels || width <= 0 || height <= 0 || rowPixels < width) {
    reason = "no picture";
    return false;
  }
  // A fresh file beside the target: a failure leaves whatever was at path.
  files::OutputFile output;
  if (!output.begin(path, &reason)) return false;
  std::FILE* file = output.stream();
  if (!file) {
    reason = output.error();
    return false;
  }
  PngFailure failure;
  if (!encodeRows(file, pixels, width, height, rowPixels, &failure)) {
    // A failed write shows in the stream's error; libpng's words otherwise.
    reason = std::ferror(file) && failure.error ? std::strerror(failure.error) : failure.message;
    return false;
  }
  return output.commit(&reason);
}

}  // namespace host
