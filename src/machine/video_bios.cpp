// The video BIOS (int 0x10): colour text mode 3 with its cursor and
// scrolling, and the VBE functions of the adapter.
#include <algorithm>
#include <cstring>

#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace machine {

namespace {

uint8_t* bios() { return conventionalMemory(); }

// The byte lies in memory the program can write, so it is clamped: 255 would mean 256 rows, but 50
// are used, which keeps cell addresses inside the text page.
int rowsOnScreen() { return std::clamp(int(bios()[kBiosTextRows]) + 1, 1, 50); }

// Cells are stored little-endian: character, then attribute.
void putCell(int column, int row, uint8_t character, uint8_t attribute) {
  // Column 5 of row 2 is cell 165, at 0xB8000 + 330 = 0xB814A. Nothing is clipped here; callers
  // pass positions that are on the screen.
  uint8_t* cell = flatPointer(kTextPageAddress + uint32_t(row * kTextColumns + column) * 2, 2);
  cell[0] = character;
  cell[1] = attribute;
}

uint16_t getCell(int column, int row) {
  uint8_t* cell = flatPointer(kTextPageAddress + uint32_t(row * kTextColumns + column) * 2, 2);
  return uint16_t(cell[0] | cell[1] << 8);
}

void cursorOf(uint8_t page, uint8_t* column, uint8_t* row) {
  // Eight pages have two bytes each, column first. The mask keeps a larger page number inside the
  // 16-byte table.
  uint8_t* entry = bios() + kBiosCursorTable + (page & 7) * 2;
  *column = entry[0];
  *row = entry[1];
}

void moveCursor(uint8_t page, uint8_t column, uint8_t row) {
  uint8_t* entry = bios() + kBiosCursorTable + (page & 7) * 2;
  entry[0] = column;
  entry[1] = row;
}

void textMode(bool clear) {
  // Has to be read before leaveVbeMode forgets the mode.
  bool wasGraphics = currentVbeMode() != nullptr;
  leaveVbeMode();
  uint8_t* memory = bios();
  if (clear) {
    uint8_t* page = flatPointer(kTextPageAddress, 0x8000);
    // Blanks the full 32 KiB, 16,384 cells of grey on black spaces, not just the visible rows.
    for (uint32_t i = 0; i < 0x8000; i += 2) {
      page[i] = 0x20;
      page[i + 1] = 0x07;
    }
  }
  memory[kBiosVideoMode] = 0x03;
  memory[kBiosTextColumns] = kTextColumns;
  memory[kBiosTextColumns + 1] = 0;
  memory[kBiosTextRows] = kTextRowsDefault - 1;
  std::memset(memory + kBiosCursorTable, 0, 16);
  memory[kBiosActivePage] = 0;
  if (wasGraphics) displayModeChanged(false, 0, 0);
  refreshTextMirror(false);
}

// Scrolls the window up (lines > 0) or down (lines < 0); 0 blanks it.
void scrollWindow(int lines, uint8_t attribute, int top, int left, int bottom, int right) {
  // Clipping comes first, so a window reaching past the screen is cut to it and the height below
  // counts only real rows.
  bottom = std::min(bottom, rowsOnScreen() - 1);
  right = std::min(right, kTextColumns - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  // Moving by the full height or more leaves nothing to keep, so these cases join the blanking
  // case.
  if (lines == 0 || lines >= height || -lines >= height) lines = height;
  for (int i = 0; i < height; ++i) {
    // Rows are visited so that each source is read before it is overwritten: top down when
    // scrolling up, bottom up when scrolling down. Up by 1 in rows 0 to 24, row 0 takes row 1 and
    // row 24 is blanked.
    int row = lines > 0 ? top + i : bottom - i;
    int from = lines > 0 ? row + lines : row + lines;
    bool inside = lines > 0 ? from <= bottom : from >= top;
    for (int column = left; column <= right; ++column) {
      if (inside && lines != height) {
        uint16_t cell = getCell(column, from);
        putCell(column, row, uint8_t(cell), uint8_t(cell >> 8));
      } else {
        putCell(column, row, 0x20, attribute);
      }
    }
  }
}

// Writes at the cursor of page 0 and moves it, wrapping at the right edge and scrolling at the
// bottom.
void teletype(uint8_t character, uint8_t attribute) {
  uint8_t column, row;
  cursorOf(0, &column, &row);
  int last = rowsOnScreen() - 1;
  switch (character) {
    case '\r':
      column = 0;
      break;
    case '\n':
      // A line feed keeps the column, so text needs "\r\n" to start at the left edge.
      ++row;
      break;
    case '\b':
      if (column > 0) --column;
      break;
    case 0x07:
      break;
    default:
      // A cursor placed below the screen draws nothing, but it still advances and is brought back
      // to the last row below.
      if (row <= last) putCell(column, row, character, attribute);
      if (++column >= kTextColumns) {
        column = 0;
        ++row;
      }
  }
  if (row > last) {
    scrollWindow(1, 0x07, 0, 0, last, kTextColumns - 1);
    row = uint8_t(last);
  }
  moveCursor(0, column, row);
}

uint8_t ah(const RealModeRegisters* regs) { return uint8_t(regs->eax >> 8); }
uint8_t al(const RealModeRegisters* regs) { return uint8_t(regs->eax); }
uint8_t bh(const RealModeRegisters* regs) { return uint8_t(regs->ebx >> 8); }
uint8_t ch(const RealModeRegisters* regs) { return uint8_t(regs->ecx >> 8); }
uint8_t cl(const RealModeRegisters* regs) { return uint8_t(regs->ecx); }
uint8_t dh(const RealModeRegisters* regs) { return uint8_t(regs->edx >> 8); }
uint8_t dl(const RealModeRegisters* regs) { return uint8_t(regs->edx); }

}  // namespace

bool inGraphicsMode() { return currentVbeMode() != nullptr; }

void videoBiosInterrupt(RealModeRegisters* regs) {
  // VBE calls are taken out first, since their AH of 0x4F selects a whole family by AL.
  if ((regs->eax & 0xFF00) == 0x4F00) {
    vbeInterrupt(regs);
    return;
  }
  uint8_t* memory = bios();
  switch (ah(regs)) {
    case 0x00:
      // Bit 7 of AL keeps the screen: 0x03 clears and 0x83 does not. Other mode numbers are
      // ignored.
      if ((al(regs) & 0x7F) == 0x03) textMode(!(al(regs) & 0x80));
      break;
    case 0x01:
      // Low byte CL (end line), high byte CH (start line), the same layout as the word 0x0607
      // written at reset.
      memory[kBiosCursorShape] = cl(regs);
      memory[kBiosCursorShape + 1] = ch(regs);
      break;
    case 0x02:
      moveCursor(bh(regs), dl(regs), dh(regs));
      break;
    case 0x03: {
      uint8_t column, row;
      cursorOf(bh(regs), &column, &row);
      regs->edx = (regs->edx & 0xFFFF0000u) | uint32_t(row) << 8 | column;
      regs->ecx = (regs->ecx & 0xFFFF0000u) | memory[kBiosCursorShape] | memory[kBiosCursorShape + 1] << 8;
      break;
    }
    case 0x05:
      memory[kBiosActivePage] = al(regs) & 7;
      break;
    case 0x06:
    case 0x07: {
      int lines = al(regs);
      // Function 07 scrolls down, which scrollWindow takes as a negative count; 0 stays 0 and
      // blanks the window.
      if (ah(regs) == 0x07) lines = -lines;
      scrollWindow(lines, bh(regs), ch(regs), cl(regs), dh(regs), dl(regs));
      break;
    }
    case 0x08: {
      uint8_t column, row;
      cursorOf(0, &column, &row);
      // Off the screen the answer is a space with attribute 0x07.
      uint16_t cell = row < rowsOnScreen() && column < kTextColumns ? getCell(column, row) : 0x0720;
      regs->eax = (regs->eax & 0xFFFF0000u) | cell;
      break;
    }
    case 0x09:
    case 0x0A: {
      uint8_t column, row;
      cursorOf(0, &column, &row);
      int count = int(regs->ecx & 0xFFFF);
      int first = row * kTextColumns + column;
      // The run continues over row ends and stops at the last cell. With 25 rows, 10 characters
      // from row 24, column 78 start at cell 1998 and end at 2000, so two are written. The cursor
      // does not move.
      int end = std::min(first + count, rowsOnScreen() * kTextColumns);
      for (int at = first; at < end; ++at) {
        // Function 09 takes the attribute from BL, while 0A keeps the one each cell already has.
        uint8_t attribute =
            ah(regs) == 0x09 ? uint8_t(regs->ebx) : uint8_t(getCell(at % kTextColumns, at / kTextColumns) >> 8);
        putCell(at % kTextColumns, at / kTextColumns, al(regs), attribute);
      }
      break;
    }
    case 0x0E: {
      uint8_t column, row;
      cursorOf(0, &column, &row);
      // Teletype output takes on the colour already under the cursor.
      uint8_t attribute = row < rowsOnScreen() && column < kTextColumns ? uint8_t(getCell(column, row) >> 8) : 0x07;
      teletype(al(regs), attribute);
      break;
    }
    case 0x0F:
      // AH is the column count and AL the mode, so text mode gives 0x5003. Whichever VBE mode is
      // set, AL reads 0x13.
      regs->eax = (regs->eax & 0xFFFF0000u) | kTextColumns << 8 | (inGraphicsMode() ? 0x13 : memory[kBiosVideoMode]);
      regs->ebx = (regs->ebx & 0xFFFF00FFu) | uint32_t(memory[kBiosActivePage]) << 8;
      break;
    default:
      break;
  }
}

// The text must be non-null and end in a zero; the given attribute is used for every character.
void teletypeText(const char* text, uint8_t attribute) {
  for (const char* at = text; *at; ++at) teletype(uint8_t(*at), attribute);
}

void setTextMode() {
  RealModeRegisters regs{};
  regs.eax = 0x0003;
  simulateRealModeInterrupt(0x10, &regs);
}

void setCursor(uint8_t column, uint8_t row) {
  RealModeRegisters regs{};
  regs.eax = 0x0200;
  regs.edx = uint32_t(row) << 8 | column;
  simulateRealModeInterrupt(0x10, &regs);
}

void readCursor(uint8_t* column, uint8_t* row) {
  RealModeRegisters regs{};
  regs.eax = 0x0300;
  simulateRealModeInterrupt(0x10, &regs);
  // Either pointer may be null when the caller wants only the other value.
  if (column) *column = uint8_t(regs.edx);
  if (row) *row = uint8_t(regs.edx >> 8);
}

void scrollTextUp() {
  RealModeRegisters regs{};
  regs.eax = 0x0601;
  regs.ebx = 0x0700;
  regs.ecx = 0;
  // DH is the last row and DL the last column: 25 rows of 80 give 0x184F.
  regs.edx = uint32_t(textRows() - 1) << 8 | (kTextColumns - 1);
  simulateRealModeInterrupt(0x10, &regs);
}

uint8_t textRows() { return uint8_t(conventionalMemory()[kBiosTextRows] + 1); }

}  // namespace machine
