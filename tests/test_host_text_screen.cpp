// The text screen renderer against the console font itself (read here on
// its own from the font file) and the VGA text palette.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/text_screen.h"
#include "machine/machine.h"

namespace host {
namespace {

using namespace machine;

// The font file as the build read it: PSF 1, 512 glyphs of 8 x 16, and
// its Unicode table (code point -> glyph).
struct Psf {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<uint32_t, int>> map;
  const uint8_t* glyphFor(uint32_t codePoint) const {
    for (auto& entry : map)
      if (entry.first == codePoint) return &bytes[4 + size_t(entry.second) * 16];
    return nullptr;
  }
};

const Psf& font() {
  static const Psf psf = [] {
    Psf f;
    FILE* pipe = popen((std::string("gzip -dc ") + KAVRO_TEXT_FONT).c_str(), "r");
    if (!pipe) return f;
    uint8_t buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) f.bytes.insert(f.bytes.end(), buffer, buffer + got);
    pclose(pipe);
    if (f.bytes.size() < 4 || f.bytes[0] != 0x36 || f.bytes[1] != 0x04 || f.bytes[3] != 16) return f;
    int glyphs = (f.bytes[2] & 1) ? 512 : 256;
    size_t at = 4 + size_t(glyphs) * 16;
    for (int glyph = 0; glyph < glyphs && at + 1 < f.bytes.size();) {
      uint32_t code = f.bytes[at] | f.bytes[at + 1] << 8;
      at += 2;
      if (code == 0xFFFF) {
        ++glyph;
      } else if (code == 0xFFFE) {
        while (at + 1 < f.bytes.size() && (f.bytes[at] | f.bytes[at + 1] << 8) != 0xFFFF) at += 2;
      } else {
        f.map.emplace_back(code, glyph);
      }
    }
    return f;
  }();
  return psf;
}

uint16_t rgb565(int r, int g, int b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); }

// The VGA's sixteen text colours, written out once more.
const uint16_t kColours[16] = {
    rgb565(0, 0, 0),          rgb565(0, 0, 0xAA),       rgb565(0, 0xAA, 0),       rgb565(0, 0xAA, 0xAA),
    rgb565(0xAA, 0, 0),       rgb565(0xAA, 0, 0xAA),    rgb565(0xAA, 0x55, 0),    rgb565(0xAA, 0xAA, 0xAA),
    rgb565(0x55, 0x55, 0x55), rgb565(0x55, 0x55, 0xFF), rgb565(0x55, 0xFF, 0x55), rgb565(0x55, 0xFF, 0xFF),
    rgb565(0xFF, 0x55, 0x55), rgb565(0xFF, 0x55, 0xFF), rgb565(0xFF, 0xFF, 0x55), rgb565(0xFF, 0xFF, 0xFF),
};

struct Screen {
  std::vector<uint8_t> page = std::vector<uint8_t>(80 * 25 * 2, 0);
  std::vector<uint16_t> pixels = std::vector<uint16_t>(720 * 400, 0xDEAD);
  void put(int column, int row, uint8_t code, uint8_t attribute) {
    page[(row * 80 + column) * 2] = code;
    page[(row * 80 + column) * 2 + 1] = attribute;
  }
  void render(TextScreenState state = {}) {
    state.page = page.data();
    renderTextScreen(state, pixels.data());
  }
  uint16_t at(int x, int y) const { return pixels[size_t(y) * 720 + x]; }
  // The cell's 9 x 16 pixels as 1 (foreground) / 0 (background); -1 at
  // the first pixel of neither colour.
  std::vector<uint16_t> bits(int column, int row, uint16_t fg, uint16_t bg, int* bad) const {
    std::vector<uint16_t> rows(16, 0);
    *bad = -1;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 9; ++x) {
        uint16_t p = at(column * 9 + x, row * 16 + y);
        if (p == fg)
          rows[y] |= uint16_t(0x100 >> x);
        else if (p != bg && *bad < 0)
          *bad = y * 9 + x;
      }
    return rows;
  }
};

TEST(TextScreen, CellsAreTheFontsGlyphsInThePalettesColours) {
  ASSERT_FALSE(font().map.empty()) << "cannot read " << KAVRO_TEXT_FONT;
  struct Case {
    uint8_t code;
    uint32_t unicode;
    bool ninthRepeats;  // line drawing: the ninth column repeats the eighth
  } cases[] = {
      {'A', 'A', false},    {'g', 'g', false},     {'~', '~', false},     {0x18, 0x2191, false},
      {0x81, 0xFC, false},  {0xB0, 0x2591, false}, {0xB3, 0x2502, false}, {0xBA, 0x2551, false},
      {0xC0, 0x2514, true}, {0xC4, 0x2500, true},  {0xC5, 0x253C, true},  {0xCD, 0x2550, true},
      {0xDA, 0x250C, true}, {0xDB, 0x2588, true},  {0xE1, 0x00DF, false}, {0xFE, 0x25A0, false},
  };
  Screen screen;
  int i = 0;
  for (const Case& c : cases) {  // every foreground and background colour once
    screen.put(i * 3 % 80, i / 26 * 2 + 1, c.code, uint8_t((i % 8) << 4 | (15 - i % 16)));
    ++i;
  }
  screen.render({.cursorColumn = -1, .cursorRow = -1});
  i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << int(c.code));
    uint16_t fg = kColours[15 - i % 16], bg = kColours[i % 8];
    const uint8_t* glyph = font().glyphFor(c.unicode);
    ASSERT_NE(glyph, nullptr);
    EXPECT_TRUE(textGlyphInFont(c.code));
    int bad;
    std::vector<uint16_t> shown = screen.bits(i * 3 % 80, i / 26 * 2 + 1, fg, bg, &bad);
    EXPECT_EQ(bad, -1) << "a pixel of neither colour";
    for (int y = 0; y < 16; ++y) {
      uint16_t want = uint16_t(glyph[y] << 1 | (c.ninthRepeats ? glyph[y] & 1 : 0));
      EXPECT_EQ(shown[y], want) << "line " << y;
    }
    ++i;
  }
  // Untouched cells (code 0 on black) are black.
  EXPECT_EQ(screen.at(719, 399), kColours[0]);
}

TEST(TextScreen, EveryColourAndTheBlinkingAttribute) {
  Screen screen;
  for (int colour = 0; colour < 16; ++colour) {
    screen.put(colour, 0, 0xDB, uint8_t(colour));      // full block: foreground only
    screen.put(colour, 1, ' ', uint8_t(colour << 4));  // space: background only
  }
  screen.put(0, 2, 0xDB, 0x8E);  // blinking yellow on black
  screen.render();
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(screen.at(colour * 9 + 4, 8), kColours[colour]) << "foreground " << colour;
    // Bit 7 of the attribute is blink, not a bright background.
    EXPECT_EQ(screen.at(colour * 9 + 4, 24), kColours[colour & 7]) << "background " << colour;
  }
  EXPECT_EQ(screen.at(4, 40), kColours[14]);
  screen.render({.blinkFrame = 16});  // the off half of the character blink
  EXPECT_EQ(screen.at(4, 40), kColours[0]);
  screen.render({.blinkFrame = 32});
  EXPECT_EQ(screen.at(4, 40), kColours[14]);
}

TEST(TextScreen, CodesTheFontLacksGetAStandIn) {
  int lacking = 0;
  for (int code = 1; code < 256; ++code) {
    if (textGlyphInFont(uint8_t(code))) continue;
    ++lacking;
    const uint8_t* glyph = textGlyph(uint8_t(code));
    const uint8_t* question = font().glyphFor('?');
    ASSERT_NE(question, nullptr);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(glyph[y], uint8_t(~question[y])) << "code " << code << " line " << y;
  }
  EXPECT_GT(lacking, 0) << "the font has every code: nothing here was checked";
  EXPECT_LT(lacking, 40);
  // Code 0 is a blank cell, as on the VGA.
  for (int y = 0; y < 16; ++y) EXPECT_EQ(textGlyph(0)[y], 0);
}

TEST(TextScreen, CursorBlinksOnItsLinesInTheCellsColour) {
  Screen screen;
  screen.put(10, 5, ' ', 0x1E);  // yellow on blue
  TextScreenState state{.cursorColumn = 10, .cursorRow = 5};
  for (uint32_t frame : {0u, 7u, 8u, 15u, 16u}) {
    state.blinkFrame = frame;
    screen.render(state);
    bool on = frame % 16 < 8;
    for (int y = 0; y < 16; ++y) {
      uint16_t want = on && (y == 13 || y == 14) ? kColours[14] : kColours[1];
      EXPECT_EQ(screen.at(10 * 9, 5 * 16 + y), want) << "frame " << frame << " line " << y;
      EXPECT_EQ(screen.at(10 * 9 + 8, 5 * 16 + y), want) << "frame " << frame << " line " << y;
    }
  }
  EXPECT_EQ(textBlinkFrame(0), 0u);
  EXPECT_EQ(textBlinkFrame(1000000), 70u);
}

// Another blink phase is another picture only where something blinks: a
// cursor on the screen, or a character with bit 7 of its attribute.
TEST(TextScreen, BlinkPhasesDifferOnlyWhereSomethingBlinks) {
  struct Case {
    const char* what;
    int cursorColumn, cursorRow;
    uint8_t attribute;
    bool phasesDiffer;
  } cases[] = {
      {"nothing blinks", -1, -1, 0x1E, false},
      {"cursor below the last row", 0, 25, 0x1E, false},
      {"cursor on the screen", 79, 24, 0x1E, true},
      {"a blinking character", -1, -1, 0x9E, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> page(kTextScreenColumns * kTextScreenRows * 2, 0);
    page[2 * (3 * kTextScreenColumns + 40) + 1] = c.attribute;
    TextScreenState a{.page = page.data(), .cursorColumn = c.cursorColumn, .cursorRow = c.cursorRow};
    TextScreenState b = a;
    b.blinkFrame = 8;
    EXPECT_EQ(textScreenBlinks(a), c.phasesDiffer) << c.what;
    EXPECT_EQ(!sameTextScreen(a, b), c.phasesDiffer) << c.what;
    b.blinkFrame = 7;
    EXPECT_TRUE(sameTextScreen(a, b)) << c.what << ": within one phase";
  }
}

TEST(TextScreen, TheMachinesPageCursorAndRows) {
  resetMachine();
  setTextMode();
  setCursor(7, 3);
  TextScreenState state = machineTextScreen(0);
  ASSERT_NE(state.page, nullptr);
  EXPECT_EQ(state.page, flatPointer(kTextPageAddress));
  EXPECT_EQ(state.rows, 25);
  EXPECT_EQ(state.cursorColumn, 7);
  EXPECT_EQ(state.cursorRow, 3);
  // The BIOS keeps the CGA's two lines; the 16-line cell shows them at 13-14.
  EXPECT_EQ(state.cursorFirstLine, 13);
  EXPECT_EQ(state.cursorLastLine, 14);
  EXPECT_EQ(machineTextScreen(1000000).blinkFrame, 70u);

  // Fewer rows than the screen: the rest stays black.
  Screen screen;
  for (int column = 0; column < 80; ++column)
    for (int row = 0; row < 25; ++row) screen.put(column, row, 0xDB, 0x0F);
  screen.render({.rows = 12});
  EXPECT_EQ(screen.at(0, 12 * 16 - 1), kColours[15]);
  EXPECT_EQ(screen.at(0, 12 * 16), kColours[0]);
  EXPECT_EQ(screen.at(719, 399), kColours[0]);
}

TEST(TextScreen, ScalingAveragesWhenShrinkingAndKeepsPixelsWhenGrowing) {
  const uint16_t white = 0xFFFF, black = 0;
  // A 4 x 2 picture of two white and two black columns.
  std::vector<uint16_t> source = {white, white, black, black, white, white, black, black};
  std::vector<uint16_t> small(2);
  scalePicture565(source.data(), 4, 2, small.data(), 2, 1);
  EXPECT_EQ(small[0], white);
  EXPECT_EQ(small[1], black);
  std::vector<uint16_t> grey(1);
  scalePicture565(source.data(), 4, 2, grey.data(), 1, 1);
  EXPECT_EQ(grey[0], rgb565(132, 130, 132));  // half of 31, 63, 31, rounded
  std::vector<uint16_t> large(8 * 3);
  scalePicture565(source.data(), 4, 2, large.data(), 8, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(large[size_t(y) * 8 + x], x < 4 ? white : black) << x << "," << y;
}

}  // namespace
}  // namespace host
