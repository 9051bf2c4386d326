/*
 * Checks the text console by reading back the 80x25 text page and the cursor after each call.
 * Strings carry colour escapes such as <0C>, which set the global currentAttribute for the
 * characters that follow, so the fixture resets both the page and that attribute before each test.
 * The helpers cell(), rowText() and cursor() read machine state and change nothing. The countdown
 * is watched from a timer callback, which samples the digit cell and can press a key while
 * runCountdown() is still running.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/main_sequence.h"
#include "machine/machine.h"
#include "machine/platform.h"
#include "video/text_console.h"
#include "video/vbe.h"

namespace {

uint16_t cell(int column, int row) {
  const uint8_t* page = machine::flatPointer(machine::kTextPageAddress, 80 * 25 * 2);
  int index = (row * 80 + column) * 2;
  // The character is the low byte and the attribute the high one, so 'a' in colour 0x0F reads as
  // 0x0F61.
  return uint16_t(page[index] | page[index + 1] << 8);
}

std::string rowText(int row, int from, int count) {
  std::string text;
  // Cells are read by index, so a span past column 79 goes on into the next row.
  for (int c = from; c < from + count; ++c) text += char(cell(c, row) & 0xFF);
  return text;
}

struct Cursor {
  uint8_t column, row;
};
Cursor cursor() {
  Cursor c{};
  machine::readCursor(&c.column, &c.row);
  return c;
}

class TextConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setTextMode();
    // Writes leave their last colour in this global, and without the reset it would leak into the
    // next test.
    currentAttribute = kInitialAttribute;
  }
};

TEST(ParseHexDigits, DigitsAndOtherCharacters) {
  struct Case {
    const char* text;
    int16_t first, last;
    int32_t value;
  } cases[] = {
      {"0C", 0, 1, 0x0C},
      {"fF", 0, 1, 0xFF},
      {"<3a>", 1, 2, 0x3A},
      {"1234", 0, 3, 0x1234},
      // A character that is no digit repeats the digit before it.
      {"3z", 0, 1, 0x33},
      {"z3", 0, 1, 0x03},
      {"x", 0, 0, 0},
  };
  // Both positions are inclusive: "<3a>" with 1 and 2 reads just the two digits between the
  // brackets.
  for (const auto& c : cases) EXPECT_EQ(parseHexDigits(c.text, c.first, c.last), c.value) << c.text;
}

TEST(VisibleLength, EscapesAndNewlinesAreNotCounted) {
  struct Case {
    const char* text;
    uint16_t length;
  } cases[] = {
      {"", 0},          {"abc", 3},    {"<0C>ab\n", 2}, {"a<>b", 4}, {"<0C>", 1},  // the zero behind it
      {"<0C><0B>x", 5}, {"<1>23>", 6}, {"\n\n", 0},     {"x<0", 3},
  };
  // An escape needs its closing bracket exactly three places after the opening one, so all six
  // characters of "<1>23>" count. In "<0C><0B>x" the character behind the first escape is taken as
  // it is, which leaves "<0B>x" with 5.
  for (const auto& c : cases) EXPECT_EQ(TextConsole::visibleLength(c.text), c.length) << c.text;
}

TEST(VisibleLength, BannerAndCreditLinesFillTheirPlaces) {
  EXPECT_EQ(TextConsole::visibleLength(kBannerLine), 58);
  // With 14 leading spaces, 51 columns remain for the text, and (80 - 51) / 2 = 14 centres it. The
  // host line works the same way: 74 - 6 = 68, and (80 - 68) / 2 = 6.
  EXPECT_EQ(TextConsole::visibleLength(kSoundCreditLine), 65);
  EXPECT_EQ(TextConsole::visibleLength(kHostCreditLine), 74);
  EXPECT_EQ(std::string(kSoundCreditLine).substr(0, 18), "<08>" + std::string(14, ' '));
  EXPECT_EQ(std::string(kHostCreditLine).substr(0, 10), "<08>" + std::string(6, ' '));
  EXPECT_EQ(std::string(kHostCreditLine).substr(std::string(kHostCreditLine).size() - 2), "\n\n");
}

TEST_F(TextConsoleTest, EscapesColourTheCharactersBehindThem) {
  TextConsole::write(2, 3, "a<0C>b<1E>");
  EXPECT_EQ(cell(2, 3), 0x0F00 | 'a');
  EXPECT_EQ(cell(3, 3), 0x0C00 | 'b');
  EXPECT_EQ(cell(4, 3), 0x1E00);  // an escape at the end stores a zero cell
  EXPECT_EQ(currentAttribute, 0x1E);
  Cursor c = cursor();
  // Three cells from column 2 on, the zero cell included, bring the cursor to 5.
  EXPECT_EQ(c.column, 5);
  EXPECT_EQ(c.row, 3);

  // Two escapes in a row: the second stays on the page in the first's colour.
  TextConsole::write(0, 5, "<0A><0B>x");
  EXPECT_EQ(rowText(5, 0, 5), "<0B>x");
  for (int column = 0; column < 5; ++column) EXPECT_EQ(cell(column, 5) >> 8, 0x0A);
  EXPECT_EQ(currentAttribute, 0x0A);
}

TEST_F(TextConsoleTest, OtherControlCharactersAreCells) {
  // Only the newline moves the position; carriage return and tab are stored like letters.
  TextConsole::write(0, 0, "a\r\tb");
  EXPECT_EQ(rowText(0, 0, 4), "a\r\tb");
}

TEST_F(TextConsoleTest, NextWriteContinuesAtTheCursor) {
  TextConsole::write(0, 4, "<03>display: <0B>320x240x16bpp ");
  // "display: " takes 9 cells and the size with its space 14, so the second write starts at column
  // 23.
  Cursor c = cursor();
  TextConsole::write(c.column, c.row, "(0x010E)\n");
  EXPECT_EQ(rowText(4, 0, 30), "display: 320x240x16bpp (0x010E");
  c = cursor();
  EXPECT_EQ(c.column, 0);
  EXPECT_EQ(c.row, 5);
}

TEST_F(TextConsoleTest, LongLineRunsIntoTheNextRowWithoutMovingTheRowCounter) {
  // 80 cells fill row 2 and 10 run into row 3. The z then replaces the first of those, leaving
  // nine.
  std::string line(90, 'x');
  line += "\nz";
  TextConsole::write(0, 2, line.c_str());
  // The newline went one row down from row 2, over the line's own tail.
  EXPECT_EQ(rowText(3, 0, 10), "z" + std::string(9, 'x'));
}

TEST_F(TextConsoleTest, NewlineOnTheLastRowScrollsThePage) {
  // Placed on row 1 so that one scroll brings it to row 0; a second scroll would lose it.
  TextConsole::write(0, 1, "top");
  TextConsole::write(0, 24, "last\nnext");
  EXPECT_EQ(rowText(0, 0, 3), "top");
  EXPECT_EQ(rowText(23, 0, 4), "last");
  EXPECT_EQ(rowText(24, 0, 4), "next");
  Cursor c = cursor();
  EXPECT_EQ(c.column, 4);
  EXPECT_EQ(c.row, 24);
}

TEST_F(TextConsoleTest, CellsPastThePageAreDropped) {
  // From the start of row 24 only 80 cells are left, so 220 must be dropped.
  std::string line(300, 'q');
  TextConsole::write(0, 24, line.c_str());  // must not write past the page
  EXPECT_EQ(rowText(24, 0, 80), std::string(80, 'q'));
}

TEST_F(TextConsoleTest, BoxEdgesCornersAndInterior) {
  // The arguments are left, top, right and bottom, all inclusive. Colour 0x19 marks the top and
  // left edges, 0x18 the right and bottom ones, and 0x1B the inside.
  TextConsole::drawBox(10, 5, 13, 8);
  EXPECT_EQ(cell(10, 5), 0x19DA);
  EXPECT_EQ(cell(13, 5), 0x18BF);
  EXPECT_EQ(cell(10, 8), 0x18C0);
  EXPECT_EQ(cell(13, 8), 0x18D9);
  EXPECT_EQ(cell(11, 5), 0x19C4);
  EXPECT_EQ(cell(12, 8), 0x18C4);
  EXPECT_EQ(cell(10, 6), 0x19B3);
  EXPECT_EQ(cell(13, 7), 0x18B3);
  EXPECT_EQ(cell(11, 6), 0x1B20);
  EXPECT_EQ(cell(12, 7), 0x1B20);

  setTextMode();
  // A blank cell sampled before drawing, compared below with the cell just right of the box. With
  // no room between the corners, no edge may spill out.
  uint16_t before = cell(21, 3);
  TextConsole::drawBox(20, 2, 21, 3);  // only the four corners
  EXPECT_EQ(cell(20, 2), 0x19DA);
  EXPECT_EQ(cell(21, 3), 0x18D9);
  EXPECT_EQ(cell(22, 2), before);
}

// The countdown watched from the timer service: once per millisecond of the
// virtual clock, the digit cell as it stands.
struct CountdownWatch {
  static inline std::string digits;
  static inline int pressAtMs = -1;
  static inline int ms = 0;
  // Notes a digit only when it differs from the last one noted, so a digit that stands for many
  // milliseconds appears once. Column 13 is the cell right behind the 13 characters of
  // "countdown... ".
  static void tick() {
    ++ms;
    char c = char(cell(13, 10) & 0xFF);
    if (c != ' ' && (digits.empty() || digits.back() != c)) digits += c;
    if (ms == pressAtMs) machine::keyPressed(0x1E, 'a');
  }
  // Clears the shared state and places the cursor before the timer starts, because the countdown
  // writes at the cursor. A pressAt of -1 never equals ms, which counts up from 0, so no key
  // comes. Returns the elapsed BIOS ticks.
  static uint32_t run(int pressAt) {
    digits.clear();
    ms = 0;
    pressAtMs = pressAt;
    machine::setCursor(0, 10);
    uint32_t start = machine::biosTickCount();
    machine::startTimer(tick);
    runCountdown();
    machine::stopTimer();
    return machine::biosTickCount() - start;
  }
};

TEST_F(TextConsoleTest, CountdownShowsThreeToZeroInOneCell) {
  currentAttribute = 0x03;
  uint32_t ticks = CountdownWatch::run(-1);
  EXPECT_EQ(rowText(10, 0, 13), "countdown... ");
  EXPECT_EQ(cell(0, 10) >> 8, 0x03);
  EXPECT_EQ(cell(13, 10), 0x0B00 | '0');
  EXPECT_EQ(CountdownWatch::digits, "321");  // the 0 ends it, no tick sees it
  // Three seconds at about 18.2 BIOS ticks each give 54.6.
  EXPECT_GE(ticks, 55u);
  EXPECT_LE(ticks, 56u);
  Cursor c = cursor();  // the digits do not move the cursor
  EXPECT_EQ(c.column, 13);
  EXPECT_EQ(c.row, 10);
}

TEST_F(TextConsoleTest, KeyEndsTheCountdownAndIsDiscarded) {
  machine::keyPressed(0x1E, 'a');
  EXPECT_EQ(CountdownWatch::run(-1), 0u);
  EXPECT_EQ(cell(13, 10) & 0xFF, ' ');  // no digit was shown
  EXPECT_FALSE(machine::keyWaiting());

  setTextMode();
  // Each digit stands for about a second, so 1500 ms falls within the 2, which then stays on the
  // page.
  CountdownWatch::run(1500);
  EXPECT_EQ(cell(13, 10), 0x0B00 | '2');
  EXPECT_EQ(CountdownWatch::digits, "32");
  EXPECT_FALSE(machine::keyWaiting());
}

}  // namespace
