/*
 * Turns a page of character and attribute cells into RGB565 pixels or UTF-8 text, and decides
 * whether two such pages would look alike. machineTextScreen gathers page pointer, cursor and
 * blink frame from the machine's memory into a TextScreenState, which renderTextScreen,
 * sameTextScreen and textScreenBlinks then read without touching the machine. Characters go
 * through the code page table to a Unicode value, and from there either to a font glyph or to
 * UTF-8 bytes. The glyph, colour and UTF-8 tables are built on first use and kept for the life of
 * the program.
 */
#include "host/text_screen.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/utf8.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

// Made at build time from the console font (kavro-font-embed).
extern const int kTextFontGlyphCount;
extern const uint8_t kTextFontGlyphs[][16];
extern const int kTextFontMapSize;
// Pairs of code point and glyph index. They must be in ascending order of code point, because
// fontGlyphOf searches them by halves.
extern const uint32_t kTextFontMap[][2];

namespace {

const uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Glyphs {
  uint8_t rows[256][16];
  bool inFont[256];
};

// Gives -1 both when the map lacks the code point and when its entry points past the last glyph,
// so a result of 0 or more can index kTextFontGlyphs directly.
int fontGlyphOf(uint32_t codePoint) {
  const uint32_t(*end)[2] = kTextFontMap + kTextFontMapSize;
  const uint32_t(*found)[2] = std::lower_bound(kTextFontMap, end, codePoint,
                                               [](const uint32_t(&entry)[2], uint32_t c) { return entry[0] < c; });
  return found != end && (*found)[0] == codePoint && int((*found)[1]) < kTextFontGlyphCount ? int((*found)[1]) : -1;
}

const Glyphs& glyphs() {
  static const Glyphs table = [] {
    // Zeroed at the start, which is what leaves code 0 blank: the row loop below writes nothing
    // for it.
    Glyphs g{};
    int question = fontGlyphOf('?');
    for (int code = 0; code < 256; ++code) {
      int glyph = code == 0 ? -1 : fontGlyphOf(kCp437[code]);
      g.inFont[code] = code == 0 || glyph >= 0;
      for (int row = 0; row < 16; ++row) {
        if (glyph >= 0)
          g.rows[code][row] = kTextFontGlyphs[glyph][row];
        else if (code != 0)  // a stand-in that cannot be taken for a character
          g.rows[code][row] = uint8_t(~(question >= 0 ? kTextFontGlyphs[question][row] : 0));
      }
    }
    return g;
  }();
  return table;
}

// Drops the low bits of each channel: {0xAA, 0x55, 0x00} becomes 21, 21, 0 and packs to 0xAAA0.
uint16_t rgb565Of(const uint8_t* rgb) { return uint16_t((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3); }

}  // namespace

const uint8_t kVgaTextPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

uint16_t cp437Unicode(uint8_t code) { return kCp437[code]; }

const uint8_t* textGlyph(uint8_t code) { return glyphs().rows[code]; }

bool textGlyphInFont(uint8_t code) { return glyphs().inFont[code]; }

// Multiplies before dividing to keep the fraction of a second: 100000 microseconds give frame 7.
uint32_t textBlinkFrame(uint64_t microseconds) { return uint32_t(microseconds * 70 / 1000000); }

void renderTextScreen(const TextScreenState& state, uint16_t* out) {
  static const auto colours = [] {
    struct {
      uint16_t of[16];
    } c{};
    for (int i = 0; i < 16; ++i) c.of[i] = rgb565Of(kVgaTextPalette[i]);
    return c;
  }();
  const Glyphs& g = glyphs();
  // Bit 3 is clear in frames 0 to 7 and set in 8 to 15; bit 4, used for characters, changes half
  // as often.
  bool cursorOn = (state.blinkFrame & 8) == 0;
  bool blinkOn = (state.blinkFrame & 16) == 0;
  // A null page counts as no rows, so the fill below blacks out the whole picture and the loop
  // never reads a cell.
  int rows = state.page ? std::clamp(state.rows, 0, kTextScreenRows) : 0;
  // Blacks out what lies under the last row; the loop writes every pixel above it, so out needs no
  // clearing beforehand.
  std::fill(out + size_t(rows) * kTextCellHeight * kTextScreenWidth, out + size_t(kTextScreenWidth) * kTextScreenHeight,
            uint16_t(0));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < kTextScreenColumns; ++column) {
      const uint8_t* cell = state.page + (row * kTextScreenColumns + column) * 2;
      uint8_t code = cell[0], attribute = cell[1];
      // Bit 7 of the attribute makes the character blink (the BIOS's
      // default), so only eight background colours.
      uint16_t foreground = colours.of[attribute & 0x0F];
      uint16_t background = colours.of[(attribute >> 4) & 0x07];
      bool hidden = (attribute & 0x80) && !blinkOn;
      bool cursorHere = cursorOn && row == state.cursorRow && column == state.cursorColumn;
      // Line drawing characters join up: their ninth column repeats the eighth.
      bool line = code >= 0xC0 && code <= 0xDF;
      uint16_t* pixel = out + size_t(row) * kTextCellHeight * kTextScreenWidth + column * kTextCellWidth;
      for (int y = 0; y < kTextCellHeight; ++y, pixel += kTextScreenWidth) {
        unsigned bits = hidden ? 0 : g.rows[code][y];
        // Widens eight glyph bits to nine, with bit 8 leftmost: 0x81 becomes 0x103 for a line
        // drawing character and 0x102 for others.
        bits = bits << 1 | (line ? bits & 1 : 0);
        // Comes after the blink test so that the cursor still shows over a hidden character. If
        // the first line is past the last, nothing is drawn.
        if (cursorHere && y >= state.cursorFirstLine && y <= state.cursorLastLine) bits = 0x1FF;
        for (int x = 0; x < kTextCellWidth; ++x) pixel[x] = (bits >> (8 - x)) & 1 ? foreground : background;
      }
    }
  }
}

void scalePicture565(const uint16_t* source, int sourceWidth, int sourceHeight, uint16_t* out, int width, int height) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    int top = int(int64_t(y) * sourceHeight / height);
    // At least one source row is taken, so growing repeats rows and count below is never zero.
    // Shrinking 720 columns to 480 works the same way across: output 0 takes column 0, output 1
    // takes columns 1 and 2.
    int bottom = std::max(top + 1, int(int64_t(y + 1) * sourceHeight / height));
    for (int x = 0; x < width; ++x) {
      int left = int(int64_t(x) * sourceWidth / width);
      int right = std::max(left + 1, int(int64_t(x + 1) * sourceWidth / width));
      uint32_t r = 0, g = 0, b = 0, count = 0;
      for (int sy = top; sy < bottom; ++sy) {
        for (int sx = left; sx < right; ++sx) {
          uint16_t p = source[size_t(sy) * sourceWidth + sx];
          r += p >> 11;
          g += (p >> 5) & 63;
          b += p & 31;
          ++count;
        }
      }
      // Adding half the count rounds each channel to nearest: 0 and 31 average to 16.
      out[size_t(y) * width + x] =
          uint16_t((r + count / 2) / count << 11 | (g + count / 2) / count << 5 | (b + count / 2) / count);
    }
  }
}

// Only the pointer to the cells is stored, so a caller that wants to compare with a later state
// must copy the cells first, as drawTextPage does.
TextScreenState machineTextScreen(uint64_t microseconds) {
  TextScreenState state;
  const uint8_t* bios = conventionalMemory();
  // The BIOS holds the number of rows less one: 24 means 25.
  state.rows = bios[kBiosTextRows] + 1;
  state.page = flatPointer(kTextPageAddress, uint32_t(std::min(state.rows, kTextScreenRows)) * kTextScreenColumns * 2);
  uint8_t page = bios[kBiosActivePage] & 7;
  // Two bytes a page, column then row: page 3 has its own at offsets 6 and 7.
  state.cursorColumn = bios[kBiosCursorTable + page * 2];
  state.cursorRow = bios[kBiosCursorTable + page * 2 + 1];
  // Cursor shape: start line in the high byte, end line in the low; bit 5
  // of the start hides it. Shapes within eight lines are the CGA's,
  // stretched to the sixteen-line cell as the VGA BIOS does.
  int first = bios[kBiosCursorShape + 1], last = bios[kBiosCursorShape];
  if (first & 0x20) {
    // No cell matches -1, so the renderer draws no cursor and textScreenBlinks does not count one.
    state.cursorColumn = state.cursorRow = -1;
  } else {
    first &= 0x1F;
    last &= 0x1F;
    // A shape of 6 to 7 becomes 13 to 14.
    if (first < 8 && last < 8) {
      first = first * 2 + 1;
      last = last * 2;
    }
    state.cursorFirstLine = std::min(first, kTextCellHeight - 1);
    state.cursorLastLine = std::min(last, kTextCellHeight - 1);
  }
  state.blinkFrame = textBlinkFrame(microseconds);
  return state;
}

size_t textScreenBytes(const TextScreenState& state) {
  return state.page ? size_t(std::clamp(state.rows, 0, kTextScreenRows)) * kTextScreenColumns * 2 : 0;
}

bool textScreenBlinks(const TextScreenState& state) {
  int rows = state.page ? std::clamp(state.rows, 0, kTextScreenRows) : 0;
  if (state.cursorRow >= 0 && state.cursorRow < rows && state.cursorColumn >= 0 &&
      state.cursorColumn < kTextScreenColumns)
    return true;
  size_t bytes = textScreenBytes(state);
  // Starts at 1 and steps by 2 to look at attributes only.
  for (size_t i = 1; i < bytes; i += 2)
    if (state.page[i] & 0x80) return true;
  return false;
}

// Compares cells through both pointers, so the two states need separate buffers for a change to be
// noticed.
bool sameTextScreen(const TextScreenState& a, const TextScreenState& b) {
  size_t bytes = textScreenBytes(a);
  // The cursor shows for 8 frames of 16, blinking characters for 16 of 32:
  // frames with the same blinkFrame >> 3 look alike, and all frames do
  // where nothing blinks.
  bool same = bytes == textScreenBytes(b) && a.rows == b.rows && a.cursorColumn == b.cursorColumn &&
              a.cursorRow == b.cursorRow && a.cursorFirstLine == b.cursorFirstLine &&
              a.cursorLastLine == b.cursorLastLine && (bytes == 0 || std::memcmp(a.page, b.page, bytes) == 0);
  // Testing a alone is enough, as its cells and cursor are already known to equal b's. Frames 8
  // and 15 match; 7 and 8 do not.
  return same && (a.blinkFrame >> 3 == b.blinkFrame >> 3 || !textScreenBlinks(a));
}

// The row count is not limited here: cells must hold 160 bytes for each row asked for. Null cells
// give an empty string.
std::string textPageUtf8(const uint8_t* cells, int rows) {
  std::string text;
  size_t kept = 0;  // text up to the last row that is not blank
  for (int row = 0; cells && row < rows; ++row) {
    const uint8_t* line = cells + size_t(row) * kTextScreenColumns * 2;
    int end = kTextScreenColumns;
    while (end > 0 && (line[(end - 1) * 2] == 0x20 || line[(end - 1) * 2] == 0x00)) --end;
    for (int column = 0; column < end; ++column) text += cp437Utf8(line[column * 2]);
    text += "\n";
    // Blank rows between text survive, those after it go: A, blank, B, blank keeps five bytes, up
    // to the newline after B.
    if (end > 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

const char* cp437Utf8(uint8_t code) {
  // Four bytes are enough: every table entry is below 0x10000, so at most three bytes and the
  // terminator.
  static char table[256][4];
  static bool ready = false;
  if (!ready) {
    for (int i = 0; i < 256; ++i) {
      // Code 0 must become a space; encoded as itself it would read as an empty string and shift
      // the rest of its row left.
      size_t length = encodeUtf8(i == 0 ? 0x20 : cp437Unicode(uint8_t(i)), table[i]);
      table[i][length] = 0;
    }
    ready = true;
  }
  return table[code];
}

}  // namespace host
