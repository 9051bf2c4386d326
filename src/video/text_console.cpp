/*
 * Writes coloured text, boxes and a short countdown straight into the text page as character and
 * attribute pairs. Everything drawn goes through putTextCell, which drops cells outside the page.
 * The colour set by an escape lives in currentAttribute and carries over to later writes, while
 * boxes and the countdown digits bring their own.
 */
#include "video/text_console.h"

#include <cstdio>
#include <cstring>

#include "machine/platform.h"

uint8_t currentAttribute = kInitialAttribute;

namespace {

// An escape is '<' with '>' three characters on, both inside the text.
bool escapeAt(const char* text, size_t i, size_t length) {
  return text[i] == '<' && i + 3 < length && text[i + 3] == '>';
}

}  // namespace

// The index counts cells, not bytes, row by row. On a 25-row page of 80 columns the last one is
// 1999, and index 2000 is dropped.
void putTextCell(uint32_t index, uint8_t character, uint8_t attribute) {
  uint32_t pageCells = uint32_t(machine::textRows()) * kTextColumns;
  if (index >= pageCells) return;
  uint8_t* cell = machine::flatPointer(machine::kTextPageAddress + index * 2, 2);
  if (cell == nullptr) return;
  cell[0] = character;
  cell[1] = attribute;
}

int32_t parseHexDigits(const char* text, int16_t first, int16_t last) {
  // Unsigned sums: a long range wraps instead of overflowing.
  uint32_t value = 0;
  // Kept across passes, so a character that is no hex digit repeats the value before it, or counts
  // as 0 when it comes first.
  uint32_t digit = 0;
  for (int32_t j = first; j <= last; ++j) {
    char c = text[j];
    if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
    if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
    // The last character weighs 1 and each one to its left 16 times more: "1B" gives 1 * 16 + 11 =
    // 27.
    uint32_t weight = 1;
    for (int32_t k = 0; k < last - j; ++k) weight *= 16;
    value += digit * weight;
  }
  return int32_t(value);
}

void TextConsole::write(uint8_t column, uint8_t row, const char* text) {
  size_t i = 0;
  while (i < std::strlen(text)) {
    if (escapeAt(text, i, std::strlen(text))) {
      // In "<1B>Hi" this sets 0x1B from the two middle characters, and the index moves on to the
      // H.
      currentAttribute = uint8_t(parseHexDigits(text, int16_t(i + 1), int16_t(i + 2)));
      i += 4;
    }
    // The character behind an escape is taken as it is, even another '<'
    // or the terminating zero.
    char c = text[i];
    if (c == '\n') {
      column = 0;
      ++row;
      uint8_t lastRow = uint8_t(machine::textRows() - 1);
      if (row > lastRow) {
        machine::scrollTextUp();
        row = lastRow;
      }
    } else {
      // No clipping: a column past 79 lands in the next row's cells.
      putTextCell(uint32_t(row) * kTextColumns + column, uint8_t(c), currentAttribute);
      ++column;
    }
    // Moved after each character, so a caller can read the cursor to learn where the text ended,
    // as runCountdown does.
    machine::setCursor(column, row);
    ++i;
  }
}

// Counts the cells write would fill, so "<1B>Hi" gives 2. A text ending in an escape counts its
// terminating zero too, since write puts that in a cell.
uint16_t TextConsole::visibleLength(const char* text) {
  uint16_t count = 0;
  size_t length = std::strlen(text);
  size_t i = 0;
  while (i < length) {
    if (escapeAt(text, i, length)) i += 4;
    if (text[i] != '\n') ++count;
    ++i;
  }
  return count;
}

void TextConsole::drawBox(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  auto put = [](int x, int y, uint8_t attribute, uint8_t character) {
    putTextCell(uint32_t(y) * kTextColumns + uint32_t(x), character, attribute);
  };
  put(left, top, 0x19, 0xDA);
  put(right, top, 0x18, 0xBF);
  put(left, bottom, 0x18, 0xC0);
  put(right, bottom, 0x18, 0xD9);
  for (int x = left + 1; x < right; ++x) {
    put(x, top, 0x19, 0xC4);
    put(x, bottom, 0x18, 0xC4);
  }
  for (int y = top + 1; y < bottom; ++y) {
    put(left, y, 0x19, 0xB3);
    put(right, y, 0x18, 0xB3);
  }
  // The inside is overwritten with blanks, so a box has to be drawn before the text it holds.
  for (int y = top + 1; y < bottom; ++y)
    for (int x = left + 1; x < right; ++x) put(x, y, 0x1B, 0x20);
}

// Counts three seconds in BIOS ticks of 18.2 a second: 54 ticks still give 2 seconds, 55 give 3
// and end it. A waiting key ends it sooner, and keys typed meanwhile are discarded on the way out.
void runCountdown() {
  uint32_t start = machine::biosTickCount();
  uint8_t column = 0, row = 0;
  machine::readCursor(&column, &row);
  TextConsole::write(column, row, "countdown... ");
  // Read again because write has moved the cursor: the digits go right behind the prompt and
  // overwrite each other there.
  machine::readCursor(&column, &row);
  for (;;) {
    if (machine::keyWaiting()) break;
    uint32_t elapsed = machine::biosTickCount() - start;
    uint32_t seconds = uint32_t(double(elapsed) * (1.0 / 18.2));
    // A clock that jumps past the end shows 0, not a wrapped count.
    uint32_t remaining = seconds < 3 ? 3 - seconds : 0;
    char digits[12];
    std::snprintf(digits, sizeof digits, "%u", remaining);
    for (int k = 0; digits[k] != 0; ++k)
      putTextCell(uint32_t(row) * kTextColumns + column + k, uint8_t(digits[k]), 0x0B);
    // Tested after drawing, so the final 0 reaches the page.
    if (seconds >= 3) break;
    machine::idle();
  }
  while (machine::keyWaiting()) machine::readKey();
}
