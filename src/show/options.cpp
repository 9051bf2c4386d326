/*
 * Turns the command line into the figures the display is set up with. parseOptions matches the
 * arguments against kSwitches, lookUpSizes picks the render and display sizes, and
 * completeDisplayConfig derives byte counts and offsets from those sizes, so it must run after
 * lookUpSizes on the same DisplayConfig.
 */
#include "show/options.h"

#include <cctype>
#include <cstring>

Options options;
DisplayConfig displayConfig;

void parseOptions(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (argument == nullptr) continue;
    for (char* p = argument; *p != 0; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (const SwitchEntry& entry : kSwitches) {
      if (std::strcmp(argument, entry.text) != 0) continue;
      if (entry.flag) {
        out->*entry.flag = entry.value;
      } else {
        out->displaySizeIndex = uint8_t(entry.sizeIndex);
        out->presentRequest = entry.presentRequest;
      }
    }
  }
}

void lookUpSizes(const Options& in, DisplayConfig* out) {
  // An index outside the table falls back to row 1, 320 x 240, so the lookups stay in bounds.
  uint8_t displayIndex = in.displaySizeIndex < kSizeCount ? in.displaySizeIndex : 1;
  out->renderWidth = kSizeTable[kRenderSizeIndex].width;
  out->renderHeight = kSizeTable[kRenderSizeIndex].height;
  out->displayWidth = kSizeTable[displayIndex].width;
  out->displayHeight = kSizeTable[displayIndex].height;
  out->bitsPerPixel = kBitsPerPixel;
}

PresentMode presentModeFor(const Options& in) {
  return in.displaySizeIndex == kRenderSizeIndex ? kPresentCopy : static_cast<PresentMode>(in.presentRequest);
}

void completeDisplayConfig(const Options& in, DisplayConfig* out) {
  out->pictureBytesPerPixel = 2;
  out->frameBytesPerPixel = 2;
  out->pictureBytes = uint32_t(out->renderWidth) * out->renderHeight * 2;
  out->pictureDwords = int32_t(out->pictureBytes / 4);
  out->pictureBlocks = int32_t(out->pictureBytes / 32);
  // Halved by an arithmetic shift of a signed difference; a negative offset
  // belongs to a mode that does not use it.
  int32_t width = out->displayWidth;
  int32_t height = out->displayHeight;
  int32_t render = out->renderHeight;
  // Centres the picture: 320 x 240 leaves (240 - 200) / 2 = 20 lines above it, 20 * 320 * 2 =
  // 12800 bytes. Doubled on 640 x 480 it is 40 lines, 51200 bytes.
  out->copyOffset = ((height - render) >> 1) * width * 2;
  out->doubleOffset = ((height - 2 * render) >> 1) * width * 2;
  out->presentMode = presentModeFor(in);
  out->waitRetrace = in.waitRetrace;
  out->fpuCopy = in.fpuCopy;
}
