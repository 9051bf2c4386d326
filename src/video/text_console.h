// The start-up log: cells written straight into the colour text page, with
// colours taken from '<hh>' escapes and the hardware cursor kept in step.
#pragma once

#include <cstdint>

constexpr int kTextColumns = 80;
constexpr uint8_t kInitialAttribute = 0x0F;

extern uint8_t currentAttribute;  // kept between writes, changed by escapes

struct TextConsole {
  // Writes text from (column, row) on; leaves the cursor after it.
  static void write(uint8_t column, uint8_t row, const char* text);
  // Cells the text occupies: escapes and newlines are not counted.
  static uint16_t visibleLength(const char* text);
  // A framed box with a filled interior; corners inclusive.
  static void drawBox(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
};

// Value of text[first..last] as hexadecimal digits, first most significant.
// A character that is no digit repeats the digit before it.
int32_t parseHexDigits(const char* text, int16_t first, int16_t last);

// Stores one cell of the text page; a cell past the page is dropped.
void putTextCell(uint32_t index, uint8_t character, uint8_t attribute);

// "countdown... " and a digit counting 3 seconds down; a key ends it early.
// Every waiting key is discarded afterwards.
void runCountdown();
