// The floor under the headless show: the same music mixed by libxmp and
// the same number of pictures copied, nothing else. With --texels, the
// limit a textured show cannot go under: each frame also fetches one texel
// per pixel from a 256 x 256 texture through a coordinate map that scrolls,
// as the show's texture pass does. bench-show.sh prints the show's time
// beside these, measured in the same run.
// Usage: kavro-show-limit DATA_DIR [--texels]
#include <xmp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pixel/pixel_clones.h"

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 4455;  // presents in the show
constexpr int kWidth = 320, kHeight = 200;
constexpr int kPixels = kWidth * kHeight;
constexpr int kPictureBytes = kPixels * 2;

// Mixes a module from its start until the song position reaches endPosition.
bool mixUntil(const std::string& path, int endPosition, uint64_t* sum) {
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, path.c_str()) != 0) {
    xmp_free_context(context);
    return false;
  }
  xmp_start_player(context, kRate, 0);
  xmp_frame_info info;
  while (xmp_play_frame(context) == 0) {
    xmp_get_frame_info(context, &info);
    if (info.pos >= endPosition || info.loop_count > 0) break;
    *sum += static_cast<const uint8_t*>(info.buffer)[0];
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  return true;
}

// One texel per pixel: the map's coordinates (row << 8 | column, a smooth
// magnified field like the show's warp) moved by the frame's scroll, each
// byte wrapping on its own, then the fetch. Built as the show's pixel loops are.
KAVRO_PIXEL_CLONES
void texturePass(const std::vector<uint16_t>& map, const std::vector<uint16_t>& texture, int frame,
                 uint16_t* picture) {
  const uint16_t du = uint16_t(frame & 0xFF), dv = uint16_t((frame * 3 & 0xFF) << 8);
  uint16_t index[kWidth];
  for (int row = 0; row < kHeight; ++row) {
    const uint16_t* coords = map.data() + row * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      const uint16_t t = coords[x];
      index[x] = uint16_t((uint16_t(t + dv) & 0xFF00) | (uint16_t(t + du) & 0x00FF));
    }
    uint16_t* out = picture + row * kWidth;
    // Unrolled as the show's fetch loops are.
#pragma GCC unroll 8
    for (int x = 0; x < kWidth; ++x) out[x] = texture[index[x]];
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : ".";
  const bool texels = argc > 2 && std::strcmp(argv[2], "--texels") == 0;
  std::vector<uint16_t> map(kPixels), texture(256 * 256);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) map[y * kWidth + x] = uint16_t((y * 3 / 4 + x / 8) << 8 | (x * 4 / 5 + y / 8));
  for (int i = 0; i < 256 * 256; ++i) texture[i] = uint16_t(i * 2654435761u >> 16);
  auto start = std::chrono::steady_clock::now();
  uint64_t sum = 0;
  if (!mixUntil(data + "/kvpart1.xm", 5, &sum) || !mixUntil(data + "/kvpart2.xm", 14, &sum)) {
    std::fprintf(stderr, "kavro-show-limit: cannot load the modules in %s\n", data.c_str());
    return 1;
  }
  std::vector<uint16_t> picture(kPixels, 1), screen(kPixels);
  for (int n = 0; n < kFrames; ++n) {
    if (texels)
      texturePass(map, texture, n, picture.data());
    else
      picture[n % kPixels] = uint16_t(n);
    std::memcpy(screen.data(), picture.data(), kPictureBytes);
    sum += screen[(n * 7) % kPixels];
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return sum == 0xFFFFFFFFFFFFFFFFull ? 2 : 0;  // keeps the work observable
}
