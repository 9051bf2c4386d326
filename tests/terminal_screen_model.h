// Just enough of a terminal to read back what the terminal display wrote:
// cursor moves, colours (24-bit, 256 and 16), clears, UTF-8 symbols; picture
// sequences (sixel, Kitty, iTerm) are counted and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

// Replays terminal output into a grid of cells, so a test can check what a viewer would see.
// feed() splits the bytes into control sequences, picture sequences and UTF-8 symbols; control()
// changes the cursor, colours and modes, and put() stores each symbol with the colours then in
// force. That state carries over from one feed() to the next. Colours are 0xRRGGBB, with a
// negative value for the terminal's default, which looksLike() never matches.
constexpr int32_t kDefaultColour = -1;

inline int32_t paletteColour(int index) {
  static const int32_t kBase[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (index < 16) return kBase[index & 15];
  if (index < 232) {
    // The 6 x 6 x 6 colour cube: index 196 gives n = 180, hence levels 5, 0, 0 and 0xFF0000.
    static const int kLevels[6] = {0, 95, 135, 175, 215, 255};
    int n = index - 16;
    return kLevels[n / 36] << 16 | kLevels[(n / 6) % 6] << 8 | kLevels[n % 6];
  }
  // The grey ramp runs from 8 at index 232 to 238 at index 255.
  int grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

struct ScreenCell {
  uint32_t symbol = ' ';
  int32_t foreground = kDefaultColour, background = kDefaultColour;
  bool written = false;  // since the model was last marked
};

class ScreenModel {
 public:
  ScreenModel(int columns, int rows) { resize(columns, rows); }
  // Blanks all cells but keeps the cursor, the colours and the counters.
  void resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    cells_.assign(size_t(columns) * rows, ScreenCell{});
  }
  // Call before a feed() to learn which cells that output touches.
  void markUnwritten() {
    for (ScreenCell& cell : cells_) cell.written = false;
  }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  const ScreenCell& at(int column, int row) const { return cells_[size_t(row) * columns_ + column]; }

  // The colour a viewer sees in the cell: background for blanks, foreground
  // for full blocks, the larger part of a half block.
  int32_t seen(int column, int row) const {
    const ScreenCell& cell = at(column, row);
    if (cell.symbol == ' ') return cell.background;
    return cell.foreground;
  }

  int outside = 0;   // symbols put outside the screen
  int pictures = 0;  // picture sequences seen
  int clears = 0;    // CSI 2J
  int syncBegins = 0, syncEnds = 0;
  bool cursorVisible = true;
  // Only recorded: put() does not consult it.
  bool autowrap = true;

  // An unfinished sequence is not kept for the next call, so pass whole sequences.
  void feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B && i + 1 < bytes.size()) {
        char kind = bytes[i + 1];
        if (kind == '[') {
          size_t end = i + 2;
          while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
          // Parameters without a final byte: the rest of the input is dropped.
          if (end >= bytes.size()) return;
          control(bytes.substr(i + 2, end - i - 2), bytes[end]);
          i = end + 1;
          continue;
        }
        if (kind == 'P' || kind == '_' || kind == ']') {
          ++pictures;
          size_t end = i + 2;
          while (end < bytes.size() && !(bytes[end] == 0x07 && kind == ']') &&
                 !(bytes[end] == 0x1B && end + 1 < bytes.size() && bytes[end + 1] == '\\'))
            ++end;
          // Steps over the terminator: one byte for BEL, two for ESC and backslash. Without a
          // terminator this lands past the end and stops the loop.
          i = end + (end < bytes.size() && bytes[end] == 0x07 ? 1 : 2);
          continue;
        }
        i += 2;
        continue;
      }
      // Control characters, newline included, neither print nor move the cursor.
      if (c < 0x20) {
        ++i;
        continue;
      }
      uint32_t symbol = c;
      int length = 1;
      // The lead byte gives the length and the top bits: E2 96 80 becomes 0x2580.
      if (c >= 0xF0)
        symbol = c & 0x07, length = 4;
      else if (c >= 0xE0)
        symbol = c & 0x0F, length = 3;
      else if (c >= 0xC0)
        symbol = c & 0x1F, length = 2;
      for (int k = 1; k < length && i + k < bytes.size(); ++k) symbol = symbol << 6 | (bytes[i + k] & 0x3F);
      i += size_t(length);
      put(symbol);
    }
  }

 private:
  // An empty parameter counts as 0 and the result has at least one element, so callers may read
  // [0] unchecked.
  std::vector<int> numbers(const std::string& params) const {
    std::vector<int> out;
    int value = 0;
    bool any = false;
    for (char ch : params) {
      if (ch >= '0' && ch <= '9') {
        value = value * 10 + (ch - '0');
        any = true;
      } else if (ch == ';') {
        out.push_back(any ? value : 0);
        value = 0;
        any = false;
      }
    }
    out.push_back(any ? value : 0);
    return out;
  }

  void control(const std::string& params, char final) {
    if (!params.empty() && params[0] == '?') {
      int mode = numbers(params.substr(1))[0];
      bool on = final == 'h';
      if (mode == 2026) (on ? syncBegins : syncEnds)++;
      if (mode == 25) cursorVisible = on;
      if (mode == 7) autowrap = on;
      return;
    }
    std::vector<int> n = numbers(params);
    if (final == 'H') {
      // Positions arrive counted from 1, and a missing or zero one means 1: "5;10" gives row 4,
      // column 9.
      row_ = (n[0] ? n[0] : 1) - 1;
      column_ = (n.size() > 1 && n[1] ? n[1] : 1) - 1;
    } else if (final == 'J' && n[0] == 2) {
      ++clears;
      // Erased cells take the current background and count as not written; the cursor stays put.
      for (ScreenCell& cell : cells_) cell = ScreenCell{' ', kDefaultColour, background_, false};
    } else if (final == 'm') {
      for (size_t k = 0; k < n.size(); ++k) {
        int p = n[k];
        if (p == 0)
          foreground_ = background_ = kDefaultColour;
        else if (p == 39)
          foreground_ = kDefaultColour;
        else if (p == 49)
          background_ = kDefaultColour;
        else if ((p == 38 || p == 48) && k + 2 < n.size() && n[k + 1] == 5) {
          (p == 38 ? foreground_ : background_) = paletteColour(n[k + 2]);
          // Skips the arguments, which would otherwise be read as codes of their own: in 38;5;31
          // the 31 is a palette index, not red.
          k += 2;
        } else if ((p == 38 || p == 48) && k + 4 < n.size() && n[k + 1] == 2) {
          (p == 38 ? foreground_ : background_) = n[k + 2] << 16 | n[k + 3] << 8 | n[k + 4];
          k += 4;
        } else if (p >= 30 && p <= 37)
          foreground_ = paletteColour(p - 30);
        else if (p >= 40 && p <= 47)
          background_ = paletteColour(p - 40);
        else if (p >= 90 && p <= 97)
          foreground_ = paletteColour(p - 90 + 8);
        else if (p >= 100 && p <= 107)
          background_ = paletteColour(p - 100 + 8);
      }
    }
  }

  void put(uint32_t symbol) {
    // The cursor may lie outside the grid; such symbols are counted, not stored.
    if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) {
      ++outside;
    } else {
      cells_[size_t(row_) * columns_ + column_] = ScreenCell{symbol, foreground_, background_, true};
    }
    // No wrapping: past the right edge, symbols count as outside until the cursor is moved.
    ++column_;
  }

  int columns_ = 0, rows_ = 0;
  std::vector<ScreenCell> cells_;
  // Counted from 0, unlike the positions in the sequences.
  int column_ = 0, row_ = 0;
  int32_t foreground_ = kDefaultColour, background_ = kDefaultColour;
};

// A colour close to the wanted one, allowing for a 256- or 16-colour palette.
inline bool looksLike(int32_t colour, int32_t want, int tolerance) {
  if (colour < 0) return false;
  for (int shift = 0; shift < 24; shift += 8) {
    // Each channel must be within the tolerance by itself: 0xCD0000 matches 0xFF0000 from a
    // tolerance of 50 up.
    int d = ((colour >> shift) & 255) - ((want >> shift) & 255);
    if (d < -tolerance || d > tolerance) return false;
  }
  return true;
}

}  // namespace host_test
