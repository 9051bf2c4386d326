// PNG pictures of RGB565 frames, expanded to 8 bits per channel.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "files/safe_file.h"
#include "host/pixels.h"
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
using RowFiller = void (*)(const void* pixels, int y, int width, int rowPixels, png_byte* row);

void row565(const void* pixels, int y, int width, int rowPixels, png_byte* row) {
  const uint16_t* source = static_cast<const uint16_t*>(pixels) + size_t(y) * size_t(rowPixels);
  for (int x = 0; x < width; ++x) {
    uint16_t p = source[x];
    row[size_t(x) * 3 + 0] = red8Of565(p);
    row[size_t(x) * 3 + 1] = green8Of565(p);
    row[size_t(x) * 3 + 2] = blue8Of565(p);
  }
}

void rowXrgb(const void* pixels, int y, int width, int rowPixels, png_byte* row) {
  const uint32_t* source = static_cast<const uint32_t*>(pixels) + size_t(y) * size_t(rowPixels);
  for (int x = 0; x < width; ++x) {
    row[size_t(x) * 3 + 0] = png_byte(source[x] >> 16);
    row[size_t(x) * 3 + 1] = png_byte(source[x] >> 8);
    row[size_t(x) * 3 + 2] = png_byte(source[x]);
  }
}

bool encodeRows(std::FILE* file, const void* pixels, RowFiller fill, int width, int height, int rowPixels,
                const PngAspect& aspect, PngFailure* failure) {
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
  // The pixels' shape: their counts per unit of length across and down.
  if (aspect.across > 0 && aspect.down > 0)
    png_set_pHYs(png, info, aspect.across, aspect.down, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    fill(pixels, y, width, rowPixels, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace {

bool writePng(const std::string& path, const void* pixels, RowFiller fill, int width, int height, int rowPixels,
              std::string* why, const PngAspect& aspect) {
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
  if (!encodeRows(file, pixels, fill, width, height, rowPixels, aspect, &failure)) {
    // A failed write shows in the stream's error; libpng's words otherwise.
    reason = std::ferror(file) && failure.error ? std::strerror(failure.error) : failure.message;
    return false;
  }
  return output.commit(&reason);
}

}  // namespace

bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels,
                 std::string* why, const PngAspect& aspect) {
  return writePng(path, pixels, row565, width, height, rowPixels, why, aspect);
}

bool writePngXrgb(const std::string& path, const uint32_t* pixels, int width, int height, int rowPixels,
                  std::string* why) {
  return writePng(path, pixels, rowXrgb, width, height, rowPixels, why, PngAspect{});
}

PngAspect pngAspectOf4by3(int width, int height) {
  uint32_t across = uint32_t(3 * width), down = uint32_t(4 * height);
  uint32_t a = across, b = down;
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a ? PngAspect{across / a, down / a} : PngAspect{};
}

}  // namespace host
