/*
 * Checks the search for display modes against a virtual card whose mode list, version and memory
 * each test chooses. installCard() configures the card and then queries it, because the searches
 * and the report work from the controller block that the query fills. A search returns 1 or 0 and
 * leaves its hit in the global chosenMode, which setMode() takes to map the frame buffer. The last
 * two tests overwrite the block or the mode list in memory to see where the walk stops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"
#include "machine/platform.h"
#include "machine/vbe_adapter.h"
#include "video/text_console.h"
#include "video/vbe.h"

namespace {

machine::VbeModeSpec spec(uint16_t number, const char* text) {
  machine::VbeModeSpec out{};
  // A text that does not parse is reported as a failure, but the test goes on with whatever out
  // holds.
  EXPECT_TRUE(host::modeSpecFromText(number, text, &out)) << text;
  return out;
}

void installCard(std::vector<machine::VbeModeSpec> modes, uint16_t version = 0x0200, uint16_t memoryUnits = 64) {
  machine::AdapterConfig config = machine::defaultAdapter();
  config.modes = std::move(modes);
  config.version = version;
  config.memoryUnits = memoryUnits;
  machine::configureAdapter(config);
  // Must follow configureAdapter(), or the block would still describe the previous card.
  queryControllerInfo();
}

std::string textRow(int row) {
  const uint8_t* page = machine::flatPointer(machine::kTextPageAddress, 80 * 25 * 2);
  std::string text;
  for (int c = 0; c < 80; ++c) text += char(page[(row * 80 + c) * 2]);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(VbeModes, DefaultCardHasEveryDisplaySizeAndMapsItsMemory) {
  machine::configureAdapter(machine::defaultAdapter());
  queryControllerInfo();
  EXPECT_EQ(vbeVersion(), 0x0200);
  EXPECT_STREQ(vbeOemString(), machine::defaultAdapter().oemString.c_str());
  for (auto [width, height] : {std::pair{320, 200}, {320, 240}, {640, 400}, {640, 480}})
    EXPECT_EQ(findMode(uint16_t(width), uint16_t(height), 16), 1) << width << "x" << height;

  ASSERT_EQ(findMode(640, 480, 16), 1);
  setMode(chosenMode);
  ASSERT_NE(frameBuffer, nullptr);
  EXPECT_EQ(frameBuffer, machine::adapterMemory());
  // Card memory is counted in units of 64 KB, so 64 units are 4 MB.
  EXPECT_EQ(frameBufferBytes, 64u * 65536);
  ASSERT_NE(machine::currentVbeMode(), nullptr);
  EXPECT_EQ(machine::currentVbeMode()->number, chosenMode);
  setTextMode();
  EXPECT_EQ(machine::currentVbeMode(), nullptr);
}

TEST(VbeModes, WalkTakesTheFirstExactMatch) {
  struct Case {
    const char* name;
    std::vector<machine::VbeModeSpec> modes;
    uint16_t width, height;
    int found;
    uint16_t mode;
  } cases[] = {
      {"only the end marker", {}, 320, 240, 0, 0},
      {"size missing", {spec(0x10E, "320x200x16"), spec(0x111, "640x480x16")}, 320, 240, 0, 0},
      {"first of two alike", {spec(0x150, "320x240x16"), spec(0x151, "320x240x16")}, 320, 240, 1, 0x150},
      {"15 bits is not 16", {spec(0x110, "640x480x15"), spec(0x111, "640x480x16")}, 640, 480, 1, 0x111},
      {"only 15 bits", {spec(0x110, "640x480x15")}, 640, 480, 0, 0},
      {"other depths around it",
       {spec(0x101, "640x480x8"), spec(0x112, "640x480x32"), spec(0x111, "640x480x16")},
       640,
       480,
       1,
       0x111},
  };
  for (const auto& c : cases) {
    installCard(c.modes);
    // Cleared so that a failed search, whose expected mode is 0, also proves that chosenMode was
    // left alone.
    chosenMode = 0;
    EXPECT_EQ(findMode(c.width, c.height, 16), c.found) << c.name;
    EXPECT_EQ(chosenMode, c.mode) << c.name;
  }
}

TEST(VbeModes, ChannelSearchMatchesMaskSizes) {
  installCard({spec(0x111, "640x480x16"), spec(0x110, "640x480x15")});
  // The two modes differ only in green, with 5 bits against 6, so the sizes of the masks must
  // decide.
  EXPECT_EQ(findModeByChannels(640, 480, 5, 5, 5), 1);
  EXPECT_EQ(chosenMode, 0x110);
  EXPECT_EQ(findModeByChannels(640, 480, 5, 6, 5), 1);
  EXPECT_EQ(chosenMode, 0x111);
  EXPECT_EQ(findModeByChannels(640, 480, 8, 8, 8), 0);
}

TEST(VbeModes, ReportShowsWholeMegabytesAndVersion) {
  struct Case {
    uint16_t version, units;
    const char* expected;
  } cases[] = {
      {0x0200, 64, "vga....: 'Kavro Virtual SVGA', 4mb mem, vbe 2.0"},
      {0x0200, 72, "vga....: 'Kavro Virtual SVGA', 4mb mem, vbe 2.0"},
      {0x0102, 16, "vga....: 'Kavro Virtual SVGA', 1mb mem, vbe 1.2"},
  };
  // 72 units are 4.5 MB and are shown as 4mb, since the fraction is cut off. The version has its
  // major number in the high byte, so 0x0102 prints as 1.2.
  for (const auto& c : cases) {
    installCard(machine::defaultAdapter().modes, c.version, c.units);
    machine::setCursor(0, 6);
    printControllerReport();
    EXPECT_EQ(textRow(6), c.expected);
  }
}

TEST(VbeModes, BadPointersAreNeverFollowed) {
  installCard({spec(0x10E, "320x200x16")});
  uint8_t* block = controllerBlock();
  ASSERT_NE(block, nullptr);
  // Stores the value low byte first, the order in which the block holds its pointers.
  auto poke = [&](uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(value >> (8 * i));
  };
  // A flat address past the first megabyte, as FFFF:FFFF gives.
  poke(kOemStringPtr, 0x10FFEF);
  EXPECT_STREQ(vbeOemString(), "");
  poke(kVideoModePtr, 0x10FFEF);
  EXPECT_EQ(findMode(320, 200, 16), 0);
  // A list with no end marker that runs into the end of memory.
  uint8_t* last = machine::flatPointer(machine::kConventionalBytes - 4, 4);
  // Two entries of 0x010E fill the last four bytes before the limit. The search asks for 640x480,
  // which this card lacks, so no match can end the walk early and only the memory limit can.
  last[0] = 0x0E, last[1] = 0x01, last[2] = 0x0E, last[3] = 0x01;
  poke(kVideoModePtr, machine::kConventionalBytes - 4);
  EXPECT_EQ(findMode(640, 480, 16), 0);
}

TEST(VbeModes, StaleModeInformationIsNeverTaken) {
  installCard({spec(0x150, "320x240x16")});
  ASSERT_EQ(findMode(320, 240, 16), 1);  // the mode block now holds 320x240
  // The list rewritten to a mode the card rejects, then the end marker:
  // neither query changes the block.
  uint8_t* list = machine::flatPointer(blockDword(controllerBlock(), kVideoModePtr), 4);
  // The entries become 0x01FF, which the card does not have, and the end marker 0xFFFF. A walk
  // that ignored the failed query would compare the old 320x240 block and report a match.
  list[0] = 0xFF, list[1] = 0x01, list[2] = 0xFF, list[3] = 0xFF;
  chosenMode = 0;
  EXPECT_EQ(findMode(320, 240, 16), 0);
  EXPECT_EQ(chosenMode, 0);
  // Now the list is empty from its first entry, so the old block must not be consulted at all.
  list[0] = 0xFF, list[1] = 0xFF;
  EXPECT_EQ(findMode(320, 240, 16), 0);
}

}  // namespace
