// The floor under the headless show: the same music mixed by libxmp and
// the same number of pictures copied, nothing else. bench-show.sh prints
// the show's time beside this one, measured in the same run.
// Usage: kavro-show-limit DATA_DIR
#include <xmp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 4455;  // presents in the show
constexpr int kPictureBytes = 128000;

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

}  // namespace

int main(int argc, char** argv) {
  const std::string data = argc > 1 ? argv[1] : ".";
  auto start = std::chrono::steady_clock::now();
  uint64_t sum = 0;
  if (!mixUntil(data + "/kvpart1.xm", 5, &sum) || !mixUntil(data + "/kvpart2.xm", 14, &sum)) {
    std::fprintf(stderr, "kavro-show-limit: cannot load the modules in %s\n", data.c_str());
    return 1;
  }
  std::vector<uint8_t> picture(kPictureBytes, 1), screen(kPictureBytes);
  for (int n = 0; n < kFrames; ++n) {
    picture[n % kPictureBytes] = uint8_t(n);
    std::memcpy(screen.data(), picture.data(), kPictureBytes);
    sum += screen[(n * 7) % kPictureBytes];
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f\n", seconds);
  return sum == 0xFFFFFFFFFFFFFFFFull ? 2 : 0;  // keeps the work observable
}
