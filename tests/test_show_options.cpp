/*
 * Runs argument lists through parseOptions, lookUpSizes and completeDisplayConfig, in that order,
 * and checks the display settings that come out. CommandLine owns the strings and the argv that
 * the parser writes through, and configure joins the three calls and can hand back the parsed
 * Options too. The cases cover sizes, offsets, flags, near misses and the upper-casing of
 * arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "show/options.h"

namespace {

// Writable argument strings, as a real argv is.
struct CommandLine {
  std::vector<std::string> words;
  // These point into the strings of words, so words must not change once they are set, and a copy
  // of the struct would still point at the first one's strings.
  std::vector<char*> pointers;
  explicit CommandLine(std::vector<std::string> arguments) : words(std::move(arguments)) {
    words.insert(words.begin(), "kavro");
    // Taken only after the program name is inserted, because the insertion moves the strings.
    for (auto& word : words) pointers.push_back(word.data());
    // As in a real argv, a null pointer follows the last argument, and argc does not count it.
    pointers.push_back(nullptr);
  }
  int argc() const { return int(words.size()); }
  char** argv() { return pointers.data(); }
};

DisplayConfig configure(std::vector<std::string> arguments, Options* parsed = nullptr) {
  CommandLine line(std::move(arguments));
  Options options;
  parseOptions(line.argc(), line.argv(), &options);
  DisplayConfig config;
  lookUpSizes(options, &config);
  completeDisplayConfig(options, &config);
  if (parsed) *parsed = options;
  return config;
}

struct ModeCase {
  std::vector<std::string> arguments;
  uint16_t width, height;
  PresentMode mode;
  int32_t usedOffset;  // copyOffset for kPresentCopy, doubleOffset otherwise
};

// Offsets are in bytes and centre the picture. For 320x240 that is (240 - 200) / 2 = 20 lines of
// 640 bytes, 12800; for 640x480 the doubled picture has 400 lines, which leaves 40 lines of 1280
// bytes above it.
TEST(Options, CommandLinesGiveTheirModesAndOffsets) {
  const ModeCase cases[] = {
      {{}, 320, 240, kPresentCopy, 12800},
      {{"/240"}, 320, 240, kPresentCopy, 12800},
      {{"/200"}, 320, 200, kPresentCopy, 0},
      {{"/400S"}, 640, 400, kPresentDouble, 0},
      {{"/400I"}, 640, 400, kPresentDoubleSkip, 0},
      {{"/480S"}, 640, 480, kPresentDouble, 40 * 1280},
      {{"/480I"}, 640, 480, kPresentDoubleSkip, 40 * 1280},
      // The last size switch decides both the size and the copy.
      {{"/480I", "/200"}, 320, 200, kPresentCopy, 0},
      {{"/200", "/480I"}, 640, 480, kPresentDoubleSkip, 40 * 1280},
      {{"/480s"}, 640, 480, kPresentDouble, 40 * 1280},
  };
  for (const auto& c : cases) {
    std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    DisplayConfig config = configure(c.arguments);
    EXPECT_EQ(config.displayWidth, c.width) << label;
    EXPECT_EQ(config.displayHeight, c.height) << label;
    EXPECT_EQ(config.presentMode, c.mode) << label;
    EXPECT_EQ(c.mode == kPresentCopy ? config.copyOffset : config.doubleOffset, c.usedOffset) << label;
    EXPECT_EQ(config.renderWidth, 320) << label;
    EXPECT_EQ(config.renderHeight, 200) << label;
    EXPECT_EQ(config.bitsPerPixel, 16) << label;
  }
}

TEST(Options, PictureCountsAndUnusedOffsets) {
  DisplayConfig config = configure({});
  // 320 * 200 pixels of 2 bytes are 128000 bytes, which make 32000 dwords or 4000 blocks of 32
  // bytes.
  EXPECT_EQ(config.pictureBytes, 128000u);
  EXPECT_EQ(config.pictureDwords, 32000);
  EXPECT_EQ(config.pictureBlocks, 4000);
  EXPECT_EQ(config.pictureBytesPerPixel, 2);
  EXPECT_EQ(config.frameBytesPerPixel, 2);
  // 240 - 400 halved by an arithmetic shift: negative, unused by the copy.
  EXPECT_EQ(config.doubleOffset, -80 * 640);
  // The copy offset is worked out for doubled modes too: (400 - 200) / 2 = 100 lines.
  EXPECT_EQ(configure({"/400S"}).copyOffset, 100 * 1280);
}

TEST(Options, FlagSwitchesAnyCaseWholeArgumentsOnly) {
  Options parsed;
  DisplayConfig config = configure({"/vs", "/s", "/Fpu"}, &parsed);
  EXPECT_FALSE(config.waitRetrace);
  EXPECT_TRUE(parsed.soundSetup);
  EXPECT_TRUE(config.fpuCopy);

  // Near misses change nothing.
  DisplayConfig untouched = configure({"-VS", "/VSX", "/X", "VS", "/2400", "/", ""}, &parsed);
  // configure starts from fresh Options and overwrites parsed, so the /s of the first call cannot
  // linger here. "/2400" shows that a switch at the start of a longer argument does not count.
  EXPECT_TRUE(untouched.waitRetrace);
  EXPECT_FALSE(parsed.soundSetup);
  EXPECT_FALSE(untouched.fpuCopy);
  EXPECT_EQ(parsed.displaySizeIndex, 1);
  EXPECT_EQ(parsed.presentRequest, 0);
}

TEST(Options, ArgumentsAreUpperCasedInPlace) {
  CommandLine line({"/fpu", "hello.xm"});
  Options options;
  parseOptions(line.argc(), line.argv(), &options);
  EXPECT_STREQ(line.argv()[0], "kavro");  // the program name is left alone
  EXPECT_STREQ(line.argv()[1], "/FPU");
  EXPECT_STREQ(line.argv()[2], "HELLO.XM");
}

}  // namespace
