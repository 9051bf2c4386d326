// One picture drawn in each look at the window's and the recordings'
// sizes, and the recording's conversion to the encoder's pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/capture/yuv.h"
#include "host/look.h"

namespace {

// Times host::LookRenderer drawing 16-bit pictures as 32-bit pixels, and two ways to fill I420
// planes. The registrations at the end give drawLook its look, sizes and pixel order, and tell
// toI420 which conversion to run. The 16-bit sources come from here, scattered but the same in
// each run: bits 16 to 31 of the product, so pixel 1 is 0x9E37 and pixel 2 is 0x3C6E.
std::vector<uint16_t> picture(int width, int height) {
  std::vector<uint16_t> p(size_t(width) * height);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint16_t(i * 2654435761u >> 16);
  return p;
}

void drawLook(benchmark::State& state, host::Look look, int sw, int sh, int dw, int dh,
              host::PixelOrder order = host::PixelOrder::kXrgb) {
  std::vector<uint16_t> source = picture(sw, sh);
  std::vector<uint32_t> out(size_t(dw) * dh);
  // Made once before the loop, so its construction is not part of the time per picture.
  host::LookRenderer renderer(look, order);
  for (auto _ : state) {
    renderer.draw(source.data(), sw, sh, sw, out.data(), dw, dh, dw);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are output pixels, which lets runs at different window sizes be compared by rate.
  state.SetItemsProcessed(int64_t(state.iterations()) * dw * dh);
}

void toI420(benchmark::State& state, bool blocks) {
  const int w = 1280, h = 960;
  std::vector<uint16_t> source = picture(320, 240);
  std::vector<uint32_t> xrgb(size_t(w) * h, 0x123456);
  std::vector<uint8_t> yuv(size_t(w) * h * 3 / 2);
  // Luma takes 1280 x 960 = 1,228,800 bytes and each chroma plane a quarter of that, so U starts
  // at 1,228,800, V at 1,536,000, and the buffer ends at 1,843,200.
  host::I420 planes{yuv.data(), yuv.data() + w * h, yuv.data() + w * h * 5 / 4, w, h};
  for (auto _ : state) {
    // The first way starts from the 320 x 240 picture and makes each pixel a 4 x 4 block; the
    // second starts from pixels already at full size.
    if (blocks)
      host::blocks565ToI420(source.data(), 320, 240, 320, 4, 4, planes);
    else
      host::xrgbToI420(xrgb.data(), w, planes);
    benchmark::DoNotOptimize(yuv.data());
  }
}

}  // namespace

// The window at --scale=3: whole blocks for 320 x 240, rows mixed for 320 x 200.
BENCHMARK_CAPTURE(drawLook, sharp_320x240_at_960x720, host::Look::kSharp, 320, 240, 960, 720);
BENCHMARK_CAPTURE(drawLook, sharp_320x200_at_960x720, host::Look::kSharp, 320, 200, 960, 720);
// The page in a 1024 x 800 window: a canvas's bytes at its pixels.
BENCHMARK_CAPTURE(drawLook, sharp_320x200_at_1024x768_rgba, host::Look::kSharp, 320, 200, 1024, 768,
                  host::PixelOrder::kRgba);
BENCHMARK_CAPTURE(drawLook, sharp_text_at_960x720, host::Look::kSharp, 720, 400, 960, 720);
BENCHMARK_CAPTURE(drawLook, pixel_320x240_at_1280x960, host::Look::kPixel, 320, 240, 1280, 960);
BENCHMARK_CAPTURE(drawLook, sharp_320x240_at_1280x960, host::Look::kSharp, 320, 240, 1280, 960);
BENCHMARK_CAPTURE(drawLook, crt_320x240_at_1280x960, host::Look::kCrt, 320, 240, 1280, 960);
// 1440 / 320 and 1080 / 240 are both 4.5, so source pixels no longer cover whole output pixels as
// they do at the factor 4 above.
BENCHMARK_CAPTURE(drawLook, pixel_320x240_at_1440x1080, host::Look::kPixel, 320, 240, 1440, 1080);
BENCHMARK_CAPTURE(drawLook, sharp_320x240_at_1440x1080, host::Look::kSharp, 320, 240, 1440, 1080);
BENCHMARK_CAPTURE(drawLook, sharp_text_at_1280x960, host::Look::kSharp, 720, 400, 1280, 960);
BENCHMARK_CAPTURE(toI420, blocks_1280x960, true);
BENCHMARK_CAPTURE(toI420, xrgb_1280x960, false);
