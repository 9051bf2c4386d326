// The VGA text screen as a monitor shows it: 80 x 25 cells of 9 x 16
// pixels, the 16 text colours, code page 437 glyphs from the console font
// embedded at build time, the blinking cursor and blinking characters.
// One renderer for every host that shows the text page as pixels: the
// window, the capture, the snapshots and the browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

constexpr int kTextCellWidth = 9;
constexpr int kTextCellHeight = 16;
constexpr int kTextScreenColumns = 80;
constexpr int kTextScreenRows = 25;
constexpr int kTextScreenWidth = kTextScreenColumns * kTextCellWidth;  // 720
constexpr int kTextScreenHeight = kTextScreenRows * kTextCellHeight;   // 400

// The VGA text palette, 8 bits a channel.
extern const uint8_t kVgaTextPalette[16][3];
// The Unicode character of a code page 437 code (0 for code 0).
uint16_t cp437Unicode(uint8_t code);
// Its UTF-8 (a space for code 0).
const char* cp437Utf8(uint8_t code);
// Rows of a text page (80 cells of character, attribute a row) as UTF-8
// lines, trailing blanks and empty rows at the end dropped: the page as
// plain text, wherever a host shows it so.
std::string textPageUtf8(const uint8_t* cells, int rows);

struct TextScreenState {
  const uint8_t* page = nullptr;                  // cells of character, attribute; 80 a row
  int rows = kTextScreenRows;                     // rows of the page on the screen (at most 25 are drawn)
  int cursorColumn = -1, cursorRow = -1;          // off the screen: no cursor
  int cursorFirstLine = 13, cursorLastLine = 14;  // scan lines of the cell the cursor covers
  // VGA frames (70 a second) since the screen came up: the cursor shows
  // for 8 frames of every 16, blinking characters for 16 of every 32.
  uint32_t blinkFrame = 0;
};

// The bytes of the page the screen shows (at most 25 rows of 80 cells).
size_t textScreenBytes(const TextScreenState& state);
// Whether two states draw the same picture: the same cells, cursor and
// blink phases (the phases only where something blinks).
bool sameTextScreen(const TextScreenState& a, const TextScreenState& b);
// Whether the picture changes with the blink phase: a cursor on the
// screen, or a blinking character.
bool textScreenBlinks(const TextScreenState& state);

// Draws the screen into 720 x 400 RGB565 pixels, row-major.
void renderTextScreen(const TextScreenState& state, uint16_t* out);

// The blink frame at a time of the clock.
uint32_t textBlinkFrame(uint64_t microseconds);

// The 8 x 16 glyph the screen draws for a code (one byte a row, bit 7 the
// leftmost pixel): the font's glyph for the code's Unicode character; a
// blank for code 0; the inverted question mark where the font has none.
const uint8_t* textGlyph(uint8_t code);
// Whether the font has a glyph of its own for the code.
bool textGlyphInFont(uint8_t code);

// The machine's text page, cursor and blink phase as they are now.
TextScreenState machineTextScreen(uint64_t microseconds);

// Scales an RGB565 picture to another size: each output pixel is the mean
// of the source pixels it covers when shrinking, the nearest one when
// growing, so text stays legible in a small video and sharp in a large one.
void scalePicture565(const uint16_t* source, int sourceWidth, int sourceHeight, uint16_t* out, int width, int height);

}  // namespace host
