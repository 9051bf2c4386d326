#include "show/options.h"

#include <cctype>
#include <cstring>

Options options;
DisplayConfig displayConfig;

namespace {

void setSize(Options* out, uint8_t sizeIndex, uint8_t request) {
  out->displaySizeIndex = sizeIndex;
  out->presentRequest = request;
}

}  // namespace

void parseOptions(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    if (argument == nullptr) continue;
    for (char* p = argument; *p != 0; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    // Every switch is tried; the last size switch on the line wins.
    if (std::strcmp(argument, "/VS") == 0) out->waitRetrace = false;
    if (std::strcmp(argument, "/S") == 0) out->soundSetup = true;
    if (std::strcmp(argument, "/400I") == 0) setSize(out, 2, kPresentDoubleSkip);
    if (std::strcmp(argument, "/400S") == 0) setSize(out, 2, kPresentDouble);
    if (std::strcmp(argument, "/480I") == 0) setSize(out, 3, kPresentDoubleSkip);
    if (std::strcmp(argument, "/480S") == 0) setSize(out, 3, kPresentDouble);
    if (std::strcmp(argument, "/240") == 0) setSize(out, 1, kPresentCopy);
    if (std::strcmp(argument, "/200") == 0) setSize(out, 0, kPresentCopy);
    if (std::strcmp(argument, "/FPU") == 0) out->fpuCopy = true;
  }
}

void lookUpSizes(const Options& in, DisplayConfig* out) {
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
  out->copyOffset = ((height - render) >> 1) * width * 2;
  out->doubleOffset = ((height - 2 * render) >> 1) * width * 2;
  out->presentMode = presentModeFor(in);
  out->waitRetrace = in.waitRetrace;
  out->fpuCopy = in.fpuCopy;
}
