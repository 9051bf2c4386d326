// Switches of the command line and the display figures derived from them.
#pragma once

#include <cstdint>

enum PresentMode : uint8_t {
  kPresentCopy = 0,        // picture copied 1:1
  kPresentDouble = 1,      // every pixel doubled across and down
  kPresentDoubleSkip = 2,  // doubled across, every other line left black
};

struct Options {
  uint8_t displaySizeIndex = 1;  // row of kSizeTable for the video mode
  uint8_t presentRequest = 0;    // present mode when display and render sizes differ
  bool waitRetrace = true;
  bool soundSetup = false;
  bool fpuCopy = false;
};

struct SizeEntry {
  uint16_t width;
  uint16_t height;
};

constexpr int kSizeCount = 4;
constexpr SizeEntry kSizeTable[kSizeCount] = {{320, 200}, {320, 240}, {640, 400}, {640, 480}};
constexpr uint8_t kRenderSizeIndex = 0;  // no switch changes what the sections draw

// The switches, upper case, and what each sets: a display size (its row of
// kSizeTable and the present mode it asks for) or a flag. The last size
// switch on the line wins.
struct SwitchEntry {
  const char* text;
  int8_t sizeIndex;  // -1: not a size switch
  uint8_t presentRequest;
  bool Options::*flag;  // a flag switch: the flag and the value it sets
  bool value;
};
constexpr SwitchEntry kSwitches[] = {
    {"/VS", -1, 0, &Options::waitRetrace, false},
    {"/S", -1, 0, &Options::soundSetup, true},
    {"/400I", 2, kPresentDoubleSkip, nullptr, false},
    {"/400S", 2, kPresentDouble, nullptr, false},
    {"/480I", 3, kPresentDoubleSkip, nullptr, false},
    {"/480S", 3, kPresentDouble, nullptr, false},
    {"/240", 1, kPresentCopy, nullptr, false},
    {"/200", 0, kPresentCopy, nullptr, false},
    {"/FPU", -1, 0, &Options::fpuCopy, true},
};
constexpr uint16_t kBitsPerPixel = 16;

struct DisplayConfig {
  uint16_t renderWidth = 0;
  uint16_t renderHeight = 0;
  uint16_t displayWidth = 0;
  uint16_t displayHeight = 0;
  uint16_t bitsPerPixel = kBitsPerPixel;
  int32_t pictureBytesPerPixel = 0;
  int32_t frameBytesPerPixel = 0;
  uint32_t pictureBytes = 0;
  int32_t pictureDwords = 0;
  int32_t pictureBlocks = 0;
  int32_t copyOffset = 0;    // bytes into the frame buffer, kPresentCopy
  int32_t doubleOffset = 0;  // bytes into the frame buffer, the doubling modes
  PresentMode presentMode = kPresentCopy;
  bool waitRetrace = true;
  bool fpuCopy = false;
};

extern Options options;
extern DisplayConfig displayConfig;

// Upper-cases every argument after the program name in place and applies
// the switches it matches; anything else is ignored.
void parseOptions(int argc, char** argv, Options* out);
// Render size (always row 0) and display size from kSizeTable.
void lookUpSizes(const Options& in, DisplayConfig* out);
// Copy when the display is the render size, else the present request.
PresentMode presentModeFor(const Options& in);
// Byte counts, offsets, present mode and the two copy flags.
void completeDisplayConfig(const Options& in, DisplayConfig* out);
