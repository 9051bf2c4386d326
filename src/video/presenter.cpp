/*
 * Moves a finished picture of 16-bit pixels into the linear frame buffer, either as it stands or
 * with each pixel doubled. The shared displayConfig supplies the mode, offsets and sizes, and the
 * whole target range is checked before a copy loop touches it. A range that does not fit is
 * skipped whole, not clipped.
 */
#include "video/presenter.h"

#include <cstring>

#include "machine/platform.h"
#include "show/options.h"
#include "show/show.h"
#include "video/vbe.h"

namespace {

constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kRetraceBit = 0x08;
constexpr int kSourceRowPixels = 320;

// True when [offset, offset + bytes) lies inside the mapped frame buffer,
// so a card with too little memory is never written past its end.
bool fits(int64_t offset, int64_t bytes) {
  return frameBuffer != nullptr && offset >= 0 && offset + bytes <= int64_t(frameBufferBytes);
}

// Each dword carries two pixels. The buffers must not overlap, as __restrict promises; going
// through memcpy lets either address be unaligned.
void copyWords(uint8_t* __restrict destination, const uint16_t* __restrict source, int32_t dwords) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(source);
  for (int32_t i = 0; i < dwords; ++i) {
    uint32_t value;
    std::memcpy(&value, from + i * 4, 4);
    std::memcpy(destination + i * 4, &value, 4);
  }
}

// Four 8-byte loads (offsets 0, 8, 16, 24), then four stores in the other
// order. Integer moves: every bit pattern arrives as it was.
void copyBlocks(uint8_t* destination, const uint16_t* source, int32_t blocks) {
  const uint8_t* from = reinterpret_cast<const uint8_t*>(source);
  // A block is 32 bytes, or 16 pixels, so 4000 blocks move a 320 x 200 picture. There is no tail
  // loop: pixels beyond the last full block are not copied.
  for (int32_t i = 0; i < blocks; ++i) {
    const uint8_t* in = from + i * 32;
    uint8_t* out = destination + i * 32;
    uint64_t a, b, c, d;
    std::memcpy(&a, in + 0, 8);
    std::memcpy(&b, in + 8, 8);
    std::memcpy(&c, in + 16, 8);
    std::memcpy(&d, in + 24, 8);
    std::memcpy(out + 24, &d, 8);
    std::memcpy(out + 16, &c, 8);
    std::memcpy(out + 8, &b, 8);
    std::memcpy(out + 0, &a, 8);
  }
}

// lineBytes: one line of the display, from the mode's width.
void copyDoubled(uint8_t* __restrict destination, const uint16_t* __restrict source, int rows, bool secondLine,
                 int lineBytes) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < kSourceRowPixels; ++x) {
      uint32_t pixel = source[y * kSourceRowPixels + x];
      // Both halves hold the same pixel: 0x1234 becomes 0x12341234, two neighbours on the display
      // in one store.
      uint32_t pair = pixel | pixel << 16;
      std::memcpy(destination, &pair, 4);
      if (secondLine) std::memcpy(destination + lineBytes, &pair, 4);
      destination += 4;
    }
    // The inner loop has advanced 1280 bytes. With 1280-byte lines this adds 2 * 1280 - 1280 =
    // 1280, stepping over the second line to the next pair.
    destination += 2 * lineBytes - kSourceRowPixels * 4;
  }
}

}  // namespace

bool Presenter::canDraw(const Options& in, const DisplayConfig& sizes) {
  int width = sizes.displayWidth, height = sizes.displayHeight;
  int renderWidth = sizes.renderWidth, renderHeight = sizes.renderHeight;
  if (renderWidth != kSourceRowPixels) return false;
  if (presentModeFor(in) == kPresentCopy) return width == renderWidth && height >= renderHeight;
  return width == 2 * renderWidth && height >= 2 * renderHeight;
}

// Waits for the retrace bit to rise, then to fall. Entered in the middle of a retrace, the first
// loop passes at once and the call returns when that retrace ends.
void Presenter::waitForRetrace() {
  if (!displayConfig.waitRetrace) return;
  while ((machine::inPort(kInputStatusPort) & kRetraceBit) == 0) machine::idle();
  while ((machine::inPort(kInputStatusPort) & kRetraceBit) != 0) machine::idle();
}

void Presenter::present(const uint16_t* source) {
  if (source == nullptr) return;
  const DisplayConfig& config = displayConfig;
  {
    if (config.presentMode == kPresentCopy) {
      if (config.fpuCopy) {
        if (fits(config.copyOffset, int64_t(config.pictureBlocks) * 32))
          copyBlocks(frameBuffer + config.copyOffset, source, config.pictureBlocks);
      } else if (fits(config.copyOffset, int64_t(config.pictureDwords) * 4)) {
        copyWords(frameBuffer + config.copyOffset, source, config.pictureDwords);
      }
    } else {
      int rows = config.renderHeight;
      bool secondLine = config.presentMode == kPresentDouble;
      int lineBytes = config.displayWidth * config.frameBytesPerPixel;
      // Both lines of every pair are counted even when secondLine is false: 200 rows of 1280-byte
      // lines need 512000 bytes.
      if (fits(config.doubleOffset, int64_t(rows) * 2 * lineBytes))
        copyDoubled(frameBuffer + config.doubleOffset, source, rows, secondLine, lineBytes);
    }
  }
  // Reached even when the range check refused the copy; only a null source skips it.
  machine::notePresent(source, int32_t(playStatus.position), int32_t(playStatus.row));
}
