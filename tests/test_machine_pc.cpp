// The virtual PC as the demo sees it: memory, the video BIOS and its VBE
// card, the keyboard, the clock and the ports.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "host/backend.h"
#include "host/display.h"
#include "host/options.h"
#include "host/recording.h"
#include "host/text_mirror.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"
#include "machine/zeroed_memory.h"

namespace machine {
namespace {

using namespace host;

// Builds the value low byte first, as the PC stores it. Reading byte by byte means the address
// needs no alignment. flatPointer() gives null for a range past the first megabyte, and this
// dereferences without a check, so callers must pass an address below it.
uint16_t read16(uint32_t addr) {
  const uint8_t* p = flatPointer(addr, 2);
  return uint16_t(p[0] | p[1] << 8);
}
// The low word comes first, so a stored far pointer reads back with its offset in the low half and
// its segment in the high half, which is the form flat() takes apart.
uint32_t read32(uint32_t addr) { return read16(addr) | uint32_t(read16(addr + 2)) << 16; }
// Real-mode address arithmetic: 0xC0001234 is segment 0xC000, offset 0x1234, and gives 0xC0000 +
// 0x1234 = 0xC1234.
uint32_t flat(uint32_t farPointer) { return (farPointer >> 16) * 16 + (farPointer & 0xFFFF); }
// Only the first byte is range-checked. The string is read up to its zero byte, so the address
// must hold a terminated one.
std::string stringAt(uint32_t addr) { return reinterpret_cast<const char*>(flatPointer(addr, 1)); }

// Fixture for the tests of the machine itself. Each test begins on the virtual clock at time zero
// with the default card and a reset machine, which is why tests can compare absolute times and
// tick counts. The adapter is put back afterwards because several tests configure their own.
class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    useVirtualClock(true);
    resetClock();
    configureAdapter(defaultAdapter());
    resetMachine();
  }
  void TearDown() override { configureAdapter(defaultAdapter()); }

  // Runs one BIOS interrupt and returns the registers as the handler left them. Registers without
  // a parameter start at zero, so a buffer passed in ES lies at offset 0. VBE status is read from
  // the low 16 bits of eax, other results from flags or edx.
  RealModeRegisters call(uint8_t number, uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
                         uint16_t es = 0) {
    RealModeRegisters regs{};
    regs.eax = eax;
    regs.ebx = ebx;
    regs.ecx = ecx;
    regs.edx = edx;
    regs.es = es;
    simulateRealModeInterrupt(number, &regs);
    return regs;
  }
  // A paragraph is 16 bytes, so block(32) is 512 bytes. A failed allocation is reported but does
  // not stop the test: the caller then goes on with segment 0.
  uint16_t block(uint16_t paragraphs) {
    uint16_t segment = 0;
    EXPECT_TRUE(allocateDosMemory(paragraphs, &segment));
    return segment;
  }
  // Controller info into a fresh block, with or without the "VBE2" request.
  uint32_t controllerInfo(bool vbe2, uint16_t* status = nullptr) {
    uint16_t segment = block(32);
    uint32_t addr = uint32_t(segment) * 16;
    // The filler marks bytes the BIOS did not write. Tests look at offsets 256 and 511 afterwards
    // to tell a 256-byte answer from a 512-byte one. The request signature must go in after the
    // fill, or the fill would wipe it.
    std::memset(flatPointer(addr, 512), 0xCC, 512);
    if (vbe2) std::memcpy(flatPointer(addr, 4), "VBE2", 4);
    RealModeRegisters regs = call(0x10, 0x4F00, 0, 0, 0, segment);
    if (status) *status = uint16_t(regs.eax);
    return addr;
  }
  // Follows the far pointer at offset 0x0E and collects mode numbers, end marker included, so an
  // empty list comes back as one element. The limit of 300 stops the walk if the marker never
  // comes; a caller can then see that the last element is not kModeListEnd.
  std::vector<uint16_t> modeList(uint32_t info) {
    std::vector<uint16_t> modes;
    uint32_t at = flat(read32(info + 0x0E));
    for (int i = 0; i < 300; ++i, at += 2) {
      modes.push_back(read16(at));
      if (modes.back() == kModeListEnd) break;
    }
    return modes;
  }
};

TEST_F(Machine, DosBlocksAreZeroedDistinctAndBounded) {
  uint16_t first = block(32);
  std::memset(flatPointer(first * 16u, 512), 0xAB, 512);
  uint16_t second = block(16);
  // Segments count in paragraphs, so a block of 32 that does not overlap the next one puts it at
  // least 32 higher. The first block was filled with 0xAB beforehand, so any overlap would also
  // show up in the zero check that follows.
  EXPECT_GE(second, first + 32);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(flatPointer(second * 16u + i)[0], 0);
  EXPECT_LT(uint32_t(second) * 16 + 256, kTextPageAddress);
  uint16_t segment = 0;
  // 0xFFFF paragraphs are 1,048,560 bytes, nearly the whole first megabyte, which cannot fit below
  // the text page.
  EXPECT_FALSE(allocateDosMemory(0xFFFF, &segment));
  EXPECT_TRUE(allocateDosMemory(16, &segment));  // a failed request used nothing up
}

// Sizes off a page and across pages: a clear must reach the last byte,
// and a new size must not keep the old bytes.
TEST(ZeroedMemory, ClearAndEachAssignGiveZerosAgain) {
  auto allZero = [](const ZeroedMemory& m) {
    for (size_t i = 0; i < m.size(); ++i)
      if (m.data()[i] != 0) return false;
    return true;
  };
  // One byte, one less and one more than a 4096-byte page, and 196,613 bytes: enough to run over
  // many pages and end five bytes into one.
  for (size_t bytes : {size_t(1), size_t(4095), size_t(4097), size_t(3 * 65536 + 5)}) {
    SCOPED_TRACE(bytes);
    ZeroedMemory memory(bytes);
    ASSERT_EQ(memory.size(), bytes);
    EXPECT_TRUE(allZero(memory));
    std::memset(memory.data(), 0xAB, bytes);
    memory.clear();
    EXPECT_TRUE(allZero(memory));
    std::memset(memory.data(), 0xCD, bytes);
    // Assigning the size it already has must keep the same storage, so pointers taken earlier stay
    // good, and still hand back zeros in place of the 0xCD bytes.
    uint8_t* place = memory.data();
    memory.assign(bytes);
    EXPECT_EQ(memory.data(), place);
    EXPECT_TRUE(allZero(memory));
    std::memset(memory.data(), 0xEF, bytes);
    memory.assign(bytes + 1);
    EXPECT_EQ(memory.size(), bytes + 1);
    EXPECT_TRUE(allZero(memory));
  }
  // An object without a size has no storage: clear() must accept that, and data() stays null.
  ZeroedMemory none;
  none.clear();
  EXPECT_EQ(none.data(), nullptr);
}

TEST_F(Machine, ResetLeavesNothingOfTheProgramInMemoryOrOnTheCard) {
  std::memset(flatPointer(kDosFreeStart, 4096), 0x5A, 4096);
  uint8_t* card = adapterMemory();
  // The first and last byte of card memory stand for the whole range. After the reset
  // adapterMemory() is asked again, so the check does not rely on the memory staying in the same
  // place.
  card[0] = card[adapterMemoryBytes() - 1] = 0x5A;
  resetMachine();
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(flatPointer(kDosFreeStart + i, 1)[0], 0) << i;
  EXPECT_EQ(adapterMemory()[0], 0);
  EXPECT_EQ(adapterMemory()[adapterMemoryBytes() - 1], 0);
  // Clearing memory also wipes the BIOS data area, so the reset has to fill that in after the
  // clear, not before.
  EXPECT_EQ(read16(kBiosTextColumns), kTextColumns) << "the BIOS data written again";
}

TEST_F(Machine, FlatPointerRefusesRangesPastTheFirstMegabyte) {
  // The last byte of the megabyte is still valid alone, while two bytes from there run over the
  // end. In the third case address plus size wraps to 0 in 32 bits, so a check on the plain sum
  // would let it through.
  EXPECT_NE(flatPointer(0xFFFFF, 1), nullptr);
  EXPECT_EQ(flatPointer(0xFFFFF, 2), nullptr);
  EXPECT_EQ(flatPointer(0xFFFFFFFF, 1), nullptr);
}

TEST_F(Machine, ControllerInfoIsTheVbe2FormBehindFarPointers) {
  uint16_t status = 0;
  uint32_t info = controllerInfo(true, &status);
  EXPECT_EQ(status, kVbeSuccess);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(flatPointer(info, 4)), 4), "VESA");
  EXPECT_EQ(read16(info + 0x04), 0x0200);
  // The field counts units of 64 KiB: 64 x 65,536 = 4,194,304 bytes.
  EXPECT_EQ(read16(info + 0x12), 64);  // 4 MiB
  // Offsets of the five far pointers: the OEM string, the mode list, and the vendor, product and
  // revision strings. Their segment is the high word, so the shift by 16 leaves just that to
  // compare.
  for (uint32_t offset : {0x06u, 0x0Eu, 0x16u, 0x1Au, 0x1Eu}) {
    uint32_t pointer = read32(info + offset);
    EXPECT_EQ(pointer >> 16, 0xC000u) << "pointer at " << offset << " lies in the video ROM";
  }
  EXPECT_EQ(stringAt(flat(read32(info + 0x06))), "Kavro Virtual SVGA");
  EXPECT_FALSE(stringAt(flat(read32(info + 0x16))).empty());
  EXPECT_FALSE(stringAt(flat(read32(info + 0x1A))).empty());
  EXPECT_FALSE(stringAt(flat(read32(info + 0x1E))).empty());
  // The block was filled with 0xCC before the call, so a zero in its last byte proves the BIOS
  // wrote that far.
  EXPECT_EQ(flatPointer(info + 511)[0], 0) << "all 512 bytes are the card's";

  std::vector<uint16_t> modes = modeList(info);
  ASSERT_EQ(modes.back(), kModeListEnd);
  for (uint16_t wanted : {0x100, 0x101, 0x10D, 0x10E, 0x10F, 0x110, 0x111, 0x112, 0x113, 0x114}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), wanted), modes.end()) << std::hex << wanted;
  }
}

TEST_F(Machine, OldFormWithoutTheRequestOrOnAVbe12Card) {
  uint32_t info = controllerInfo(false);
  EXPECT_EQ(read32(info + 0x16), 0u) << "no OEM vendor pointer in the 1.x form";
  // The 0xCC filler survives from offset 256 on, which matters to a caller that set aside only 256
  // bytes because it made no VBE2 request.
  EXPECT_EQ(flatPointer(info + 256)[0], 0xCC) << "only 256 bytes written";

  AdapterConfig old = defaultAdapter();
  old.version = 0x0102;
  configureAdapter(old);
  // Here the request is made, but the card is a 1.2 one. The answer must still be the short form:
  // "VESA" replaces the request, the version reads 0x0102, and byte 256 keeps its filler.
  info = controllerInfo(true);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(flatPointer(info, 4)), 4), "VESA");
  EXPECT_EQ(read16(info + 0x04), 0x0102);
  EXPECT_EQ(flatPointer(info + 256)[0], 0xCC);
}

// The expected mode info. The last six fields follow the order of the bytes at offset 0x1F of the
// block: size in bits, then lowest bit, for red, green and blue. 5, 11, 6, 5, 5, 0 is therefore
// the 565 layout; the 8-bit mode has zeros throughout.
struct ModeCase {
  uint16_t number;
  uint16_t width, height;
  uint8_t bits, red, redAt, green, greenAt, blue, blueAt;
};

TEST_F(Machine, ModeInfoDescribesEachModeOfTheDefaultCard) {
  const ModeCase cases[] = {
      {0x10E, 320, 200, 16, 5, 11, 6, 5, 5, 0}, {0x10D, 320, 200, 15, 5, 10, 5, 5, 5, 0},
      {0x10F, 320, 200, 32, 8, 16, 8, 8, 8, 0}, {0x111, 640, 480, 16, 5, 11, 6, 5, 5, 0},
      {0x101, 640, 480, 8, 0, 0, 0, 0, 0, 0},
  };
  uint32_t info = controllerInfo(true);
  std::vector<uint16_t> listed = modeList(info);
  uint16_t segment = block(16);
  uint32_t addr = segment * 16u;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.number);
    RealModeRegisters regs = call(0x10, 0x4F01, 0, c.number, 0, segment);
    EXPECT_EQ(uint16_t(regs.eax), kVbeSuccess);
    EXPECT_EQ(read16(addr + 0x12), c.width);
    EXPECT_EQ(read16(addr + 0x14), c.height);
    EXPECT_EQ(flatPointer(addr + 0x19)[0], c.bits);
    // Bytes per line, with the depth rounded up to whole bytes: 15 bits give (15 + 7) / 8 = 2, so
    // 320 pixels take 640 bytes. At 32 bits they take 1,280.
    EXPECT_EQ(read16(addr + 0x10), c.width * ((c.bits + 7) / 8));
    const uint8_t* masks = flatPointer(addr + 0x1F, 6);
    EXPECT_EQ(masks[0], c.red);
    EXPECT_EQ(masks[1], c.redAt);
    EXPECT_EQ(masks[2], c.green);
    EXPECT_EQ(masks[3], c.greenAt);
    EXPECT_EQ(masks[4], c.blue);
    EXPECT_EQ(masks[5], c.blueAt);
    // 0x0091 is bits 0, 4 and 7. Masking first leaves the other attribute bits free to differ
    // between modes.
    EXPECT_EQ(read16(addr) & 0x0091, 0x0091) << "supported, graphics, linear frame buffer";
    EXPECT_EQ(read32(addr + 0x28), 0xE0000000u);
  }
  // The four sizes the demo shows, all at 16 bits, among modes of other depths.
  for (auto [w, h] : {std::pair{320, 200}, {320, 240}, {640, 400}, {640, 480}}) {
    bool found = false;
    // Searches the card's own list, asking for the info of each listed mode into the same block.
    // The marker ends the search because it is no mode number.
    for (uint16_t m : listed) {
      if (m == kModeListEnd) break;
      call(0x10, 0x4F01, 0, m, 0, segment);
      found = found || (read16(addr + 0x12) == w && read16(addr + 0x14) == h && flatPointer(addr + 0x19)[0] == 16);
    }
    EXPECT_TRUE(found) << w << "x" << h;
  }
}

TEST_F(Machine, UnknownModeFailsAndLeavesTheBlock) {
  uint16_t segment = block(16);
  // The pattern shows that a failing call writes nothing at all, so a caller does not mistake
  // leftovers for an answer. The list's end marker is tried too, since a program walking the list
  // could pass it on.
  std::memset(flatPointer(segment * 16u, 256), 0x5A, 256);
  for (uint16_t mode : {uint16_t(0x1FF), kModeListEnd}) {
    RealModeRegisters regs = call(0x10, 0x4F01, 0, mode, 0, segment);
    EXPECT_EQ(uint16_t(regs.eax), kVbeFailed);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(flatPointer(segment * 16u + i)[0], 0x5A);
  }
  // 0x41FF is mode 0x1FF with bit 14, the request for the linear frame buffer. The refused set
  // must leave the machine in text mode.
  EXPECT_EQ(uint16_t(call(0x10, 0x4F02, 0x41FF).eax), kVbeFailed);
  EXPECT_FALSE(inGraphicsMode());
}

TEST_F(Machine, ModeSetClearsTheFrameBufferUnlessAskedAndMapsIt) {
  // The whole memory of the default card, 4 MiB at its linear address. A mapping may start
  // anywhere inside it but must end inside it too: one byte more, or a start one byte early, gives
  // null, and so does the old window at 0xA0000.
  uint32_t base = 0xE0000000, bytes = 64 * 65536;
  uint8_t* frame = mapPhysicalAddress(base, bytes);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(mapPhysicalAddress(base, bytes + 1), nullptr);
  EXPECT_EQ(mapPhysicalAddress(base - 1, 16), nullptr);
  EXPECT_EQ(mapPhysicalAddress(0x000A0000, 16), nullptr);
  EXPECT_EQ(mapPhysicalAddress(base + 640, 16), frame + 640);

  frame[0] = 0x12;
  // The last byte lies far beyond the 128,000 bytes that 320 x 200 at 16 bits shows, so the mode
  // set must clear all of the card's memory and not just the visible part.
  frame[bytes - 1] = 0x34;
  EXPECT_EQ(uint16_t(call(0x10, 0x4F02, 0x4000 | 0x10E).eax), kVbeSuccess);
  EXPECT_TRUE(inGraphicsMode());
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(frame[bytes - 1], 0);
  frame[5] = 0x77;
  // 0xC000 sets bit 14 for the linear frame buffer and bit 15, which suppresses the clear.
  EXPECT_EQ(uint16_t(call(0x10, 0x4F02, 0xC000 | 0x111).eax), kVbeSuccess);
  EXPECT_EQ(frame[5], 0x77) << "bit 15 keeps the memory";
  int width = 0, height = 0;
  EXPECT_EQ(visibleFrame565(&width, &height), reinterpret_cast<uint16_t*>(frame));
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);

  setTextMode();
  EXPECT_FALSE(inGraphicsMode());
  EXPECT_EQ(visibleFrame565(&width, &height), nullptr);
}

TEST_F(Machine, ConfiguredCardsAndLinearFrameBufferOnlyFromVbe2) {
  AdapterConfig card;
  std::string message;
  // Mode numbers are hexadecimal with or without the 0x prefix: both spellings appear here, and
  // the list read back must be 0x120 and 0x121.
  ASSERT_TRUE(parseModeList("0x120:320x240x16,121:320x240x16", &card.modes, &message)) << message;
  card.memoryUnits = 72;
  card.oemString = "Test Card";
  configureAdapter(card);
  uint32_t info = controllerInfo(true);
  EXPECT_EQ(read16(info + 0x12), 72);
  EXPECT_EQ(stringAt(flat(read32(info + 0x06))), "Test Card");
  EXPECT_EQ(modeList(info), (std::vector<uint16_t>{0x120, 0x121, kModeListEnd}));
  // The mapping grows with the configured memory: 72 x 65,536 = 4,718,592 bytes, more than the
  // default card would allow.
  EXPECT_NE(mapPhysicalAddress(0xE0000000, 72 * 65536), nullptr);

  card.version = 0x0102;
  configureAdapter(card);
  // 0x4120 asks for mode 0x120, which this card does list, so the failure comes from bit 14
  // together with version 0x0102.
  EXPECT_EQ(uint16_t(call(0x10, 0x4F02, 0x4120).eax), kVbeFailed) << "VBE 1.2 has no linear frame buffer";

  card.modes.clear();
  configureAdapter(card);
  EXPECT_EQ(modeList(controllerInfo(true)), (std::vector<uint16_t>{kModeListEnd}));
}

TEST_F(Machine, TextModeCursorAndScroll) {
  uint8_t* page = flatPointer(kTextPageAddress, 4000);
  std::memset(page, 0x41, 4000);
  setCursor(10, 5);
  setTextMode();
  // A text cell is two bytes, character then attribute, so entering text mode must leave 2,000
  // spaces in attribute 0x07 whatever the page held.
  for (int i = 0; i < 4000; i += 2) {
    ASSERT_EQ(page[i], 0x20);
    ASSERT_EQ(page[i + 1], 0x07);
  }
  uint8_t column = 99, row = 99;
  readCursor(&column, &row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
  // The BIOS data stores the number of the last row, 24, while textRows() gives the count, 25.
  EXPECT_EQ(flatPointer(kBiosTextRows)[0], 24);
  EXPECT_EQ(textRows(), 25);

  setCursor(7, 3);
  // The BIOS keeps the cursor as two bytes, column at 0x450 and row at 0x451. Writing there moves
  // the cursor without a call, so readCursor() must read these bytes and not a private copy.
  EXPECT_EQ(flatPointer(0x450)[0], 7);
  EXPECT_EQ(flatPointer(0x451)[0], 3);
  flatPointer(0x450)[0] = 12;  // the BIOS data is the cursor
  readCursor(&column, &row);
  EXPECT_EQ(column, 12);
  RealModeRegisters regs = call(0x10, 0x0300);
  // The cursor call answers with the row in the high byte and the column in the low byte: row 3,
  // column 12 is 0x030C.
  EXPECT_EQ(regs.edx & 0xFFFF, 0x030Cu);

  // Marks the rows 'a' to 'y' in column 0. After one scroll row 0 holds 'b', row 23 holds 'y', and
  // the bottom row is blank in attribute 0x07, not in the 0x1E of the text that moved.
  for (int r = 0; r < 25; ++r) page[r * 160] = uint8_t('a' + r), page[r * 160 + 1] = 0x1E;
  scrollTextUp();
  EXPECT_EQ(page[0], 'b');
  EXPECT_EQ(page[23 * 160], 'y');
  EXPECT_EQ(page[24 * 160], 0x20);
  EXPECT_EQ(page[24 * 160 + 1], 0x07);
  readCursor(&column, &row);
  EXPECT_EQ(row, 3) << "scrolling leaves the cursor";

  // A window scroll: rows 1-2, columns 0-1, two lines up, blank attribute 0x30.
  call(0x10, 0x0602, 0x3000, 0x0100, 0x0201);
  // The window is two rows high and moves up by two, so both of its rows come out blank. Row 3
  // lies below it and keeps 'e', which is what the earlier whole-page scroll left there.
  EXPECT_EQ(page[1 * 160], 0x20);
  EXPECT_EQ(page[1 * 160 + 1], 0x30);
  EXPECT_EQ(page[1 * 160 + 5], 0x07) << "column 2 is outside the window";
  EXPECT_EQ(page[3 * 160], 'e');
}

TEST_F(Machine, TeletypeWrapsAndScrollsAtTheLastRow) {
  // Starts on the last row, so the line feed has to scroll: 'x' moves to row 23, and "yz" lands on
  // row 24 and leaves the cursor in column 2. The carriage return is what brings 'y' back to
  // column 0.
  setCursor(0, 24);
  teletypeText("x\r\nyz", 0x07);
  uint8_t* page = flatPointer(kTextPageAddress, 4000);
  EXPECT_EQ(page[23 * 160], 'x');
  EXPECT_EQ(page[24 * 160], 'y');
  uint8_t column, row;
  readCursor(&column, &row);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(row, 24);
}

TEST_F(Machine, KeyboardBufferAndLastScanCode) {
  EXPECT_FALSE(keyWaiting());
  RealModeRegisters regs = call(0x16, 0x0100);
  // Bit 0x40 is the zero flag, which this call sets when no key is waiting and clears when one is.
  EXPECT_TRUE(regs.flags & 0x40);
  keyPressed(0x1E, 'a');
  EXPECT_EQ(inPort(0x60), 0x1E);
  keyReleased(0x1E);
  // A release is the key's scan code with the top bit set: 0x1E becomes 0x9E. The port shows the
  // latest event and is separate from the key buffer.
  EXPECT_EQ(inPort(0x60), 0x9E);
  keyPressed(0x2A, 0);  // shift: no buffer entry
  keyPressed(0x1C, 0x0D);
  regs = call(0x16, 0x0100);
  EXPECT_FALSE(regs.flags & 0x40);
  // A buffer entry has the scan code in the high byte and the character in the low byte, so 'a' is
  // 0x1E61. The next read gives 0x1C0D for Enter, since shift put nothing in between.
  EXPECT_EQ(regs.eax & 0xFFFF, 0x1E61u) << "peeking leaves the key";
  EXPECT_EQ(readKey(), 0x1E61);
  EXPECT_EQ(call(0x16, 0x0000).eax & 0xFFFF, 0x1C0Du);
  EXPECT_FALSE(keyWaiting());

  pressEscape();
  // pressEscape() both presses and releases: the port ends at 0x01 | 0x80 = 0x81, while the buffer
  // keeps the press, 0x011B.
  EXPECT_EQ(inPort(0x60), 0x81);
  EXPECT_EQ(readKey(), 0x011B);

  for (int i = 0; i < 20; ++i) keyPressed(0x10, 'q');
  int kept = 0;
  while (keyWaiting()) readKey(), ++kept;
  EXPECT_EQ(kept, 15) << "the BIOS buffer holds 15 keys";
}

TEST_F(Machine, TimerServiceCallsOncePerMillisecond) {
  // The callback is a lambda without captures, so it can reach only a static counter. The counter
  // is set to zero first because a static keeps its value if the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  startTimer([] { ++calls; });
  for (int i = 0; i < 10; ++i) idle();
  // On the virtual clock idle() is one millisecond. Ten of them plus 2,500 microseconds rounded up
  // to 3 ms make 13 calls and a clock of 13,000.
  biosWait(2500);  // whole milliseconds, rounded up
  EXPECT_EQ(calls, 13);
  EXPECT_EQ(hostMicroseconds(), 13000u);
  // The BIOS wait takes its microseconds from CX:DX, here 1000, and must drive the clock and the
  // timer as biosWait() does. A clear carry flag means success.
  RealModeRegisters regs = call(0x15, 0x8600, 0, 0, 1000);
  EXPECT_FALSE(regs.flags & 1);
  EXPECT_EQ(calls, 14);
  stopTimer();
  idle();
  EXPECT_EQ(calls, 14);
}

TEST_F(Machine, RealClockTimerCatchesUpToTheMilliseconds) {
  // Atomic, so the count can be read here whichever thread makes the call on the real clock.
  static std::atomic<int> calls{0};
  calls = 0;
  useVirtualClock(false);
  uint64_t before = hostMicroseconds();
  idle();
  EXPECT_GT(hostMicroseconds() / 1000, before / 1000) << "idle waits for the next millisecond";
  uint64_t start = hostMicroseconds();
  startTimer([] { ++calls; });
  // The main thread stays away for a while: the timer catches up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  biosWait(20000);
  // One call per elapsed millisecond is expected, less one for the millisecond still in progress.
  // The limit of 2000 turns lets a timer that never catches up fail the check and not hang the
  // test.
  int target = int((hostMicroseconds() - start) / 1000) - 1;
  for (int i = 0; i < 2000 && calls < target; ++i) idle();
  EXPECT_GE(calls.load(), target) << "the calls catch up with the milliseconds";
  stopTimer();
  int atStop = calls;
  EXPECT_LE(atStop, int((hostMicroseconds() - start) / 1000) + 1) << "never ahead of the clock";
  biosWait(5000);
  EXPECT_EQ(calls.load(), atStop) << "no calls after stopTimer";
  stopTimerService();
  useVirtualClock(true);
}

TEST_F(Machine, RealClockSilentOutputRendersFromTheTimerAndClosesWhileLocked) {
  static std::atomic<uint64_t> rendered{0};
  rendered = 0;
  useVirtualClock(false);
  AudioOutputInfo info{};
  hostOptions().noAudio = true;
  openAudio(
      -1, 48000, [](int16_t*, int frames, void*) { rendered += uint64_t(frames); }, nullptr, &info);
  EXPECT_FALSE(info.device);
  biosWait(10000);
  // 10 ms at 48,000 frames a second is 480 frames. The extra turns allow for a timer that runs
  // late on a busy machine.
  for (int i = 0; i < 2000 && rendered < 480; ++i) idle();
  EXPECT_GE(rendered.load(), 480u);
  EXPECT_EQ(audioFramesHeard(), rendered.load());
  lockAudio();
  uint64_t atLock = rendered;
  biosWait(5000);
  EXPECT_EQ(rendered.load(), atLock) << "no render while locked";
  closeAudio();  // a shutdown inside the lock must not hang
  unlockAudio();
  biosWait(3000);
  EXPECT_EQ(rendered.load(), atLock);
  // The options are shared by the whole process, so a value left set would change later tests. The
  // service is stopped before the clock goes back to virtual.
  hostOptions().noAudio = false;
  stopTimerService();
  useVirtualClock(true);
}

TEST_F(Machine, RealClockIdleSleepsUntilTheLoopCanSeeAChange) {
  static std::atomic<int> calls{0};
  calls = 0;
  useVirtualClock(false);
  setRefreshRate(60.0);
  startTimer([] { ++calls; });
  // The call the loop awaits: one idle() reaches it, every call before it made.
  payTimerCalls();
  int before = calls;
  // Announces that the loop waits for the 25th call from now, so one idle() can sleep through to
  // it. The upper bound of 80 leaves room for a late wake-up but catches a sleep that overshoots
  // widely.
  awaitTicks(25);
  idle();
  EXPECT_GE(calls - before, 25);
  EXPECT_LT(calls - before, 80) << "and no sleep far past it";
  // A loop reading the BIOS tick count wakes once for its next tick.
  uint32_t ticks = biosTickCount();
  // Reading the tick count just before is what tells idle() what the loop waits for. One tick
  // lasts about 55 ms; a second one is allowed for a late wake-up.
  idle();
  EXPECT_GE(biosTickCount(), ticks + 1);
  EXPECT_LE(biosTickCount(), ticks + 2);
  // One polling the retrace, once for each edge of the blank. A wake-up the
  // scheduler makes later than the blank is long can pass an edge by: each
  // edge gets three tries (an idle() that wakes every millisecond, or one
  // that sleeps through the blank, still fails).
  for (int edge = 0; edge < 4; ++edge) {
    bool flipped = false;
    for (int attempt = 0; attempt < 3 && !flipped; ++attempt) {
      bool was = inPort(0x3DA) & 0x08;
      idle();
      flipped = bool(inPort(0x3DA) & 0x08) != was;
    }
    EXPECT_TRUE(flipped) << "edge " << edge;
  }
  stopTimer();
  stopTimerService();
  useVirtualClock(true);
}

TEST_F(Machine, HeldClockStandsStillAndASwitchCarriesTheTime) {
  static std::atomic<int> calls{0};
  calls = 0;
  for (int i = 0; i < 40; ++i) idle();
  // Unlike a plain change of clock, the switch carries the time over: 40 turns of 1 ms leave it at
  // 40,000 microseconds, and the real clock continues from there.
  switchClock(false);
  EXPECT_FALSE(virtualClock());
  EXPECT_GE(hostMicroseconds(), 40000u);
  EXPECT_LT(hostMicroseconds(), 60000u) << "the real clock goes on from the virtual time";
  startTimer([] { ++calls; });
  holdClock(true);
  uint64_t at = hostMicroseconds();
  int atHold = calls;
  // The sleep is longer than the slack allowed below: 30 ms held plus 5 ms waited would be 35,000,
  // above the limit of at + 25,000, so held time that leaked into the clock would be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  idle();
  EXPECT_EQ(hostMicroseconds(), at);
  EXPECT_EQ(calls.load(), atHold) << "no timer calls while held";
  holdClock(false);
  biosWait(5000);
  EXPECT_GE(hostMicroseconds(), at + 5000);
  EXPECT_LT(hostMicroseconds(), at + 25000) << "the held time does not count";
  EXPECT_GE(calls.load(), atHold + 5);
  switchClock(true);
  uint64_t virtualAt = hostMicroseconds();
  // Coming back to the virtual clock lands on a whole millisecond. From there one idle() is again
  // exactly 1,000 microseconds and one timer call.
  EXPECT_EQ(virtualAt % 1000, 0u);
  int atSwitch = calls;
  idle();
  EXPECT_EQ(hostMicroseconds(), virtualAt + 1000);
  EXPECT_EQ(calls.load(), atSwitch + 1) << "the virtual clock makes the next call";
  stopTimer();
}

TEST_F(Machine, TickCountFollowsTheClockAt18Point2Hertz) {
  // The countdown's figures: tick 55 comes a little after three seconds.
  EXPECT_EQ(biosTickCount(), 0u);
  // A tick is 65,536 pulses of the 1,193,182 Hz timer, about 54.925 ms, so tick 55 falls at
  // roughly 3.0209 s: 3.020 s is still 54 and 3.021 s is 55. At 60 s the count is 1092.39, cut to
  // 1092.
  biosWait(3020000);
  EXPECT_EQ(biosTickCount(), 54u);
  biosWait(1000);
  EXPECT_EQ(biosTickCount(), 55u);
  EXPECT_EQ(read32(kBiosTickCount), 55u);
  biosWait(60000000 - 3021000);
  EXPECT_EQ(biosTickCount(), 1092u);
  // Months into a run the timer's pulses no longer fit 64 bits.
  for (auto [micros, ticks] : {std::pair<uint64_t, uint32_t>{15460126010708ull, 281474976u},
                               {15460126010709ull, 281474976u},
                               {17592186044416ull, 320292354u}}) {
    // The first two times lie on either side of the limit: microseconds times 1,193,182 still fits
    // 64 bits at ...708 and overflows at ...709, though the tick is the same. A product that
    // wrapped would drop the count to nearly zero.
    setVirtualTime(micros);
    EXPECT_EQ(biosTickCount(), ticks) << micros;
  }
}

TEST_F(Machine, RetraceBitHasBothEdgesInEveryRefresh) {
  // A poll that advances 1 ms per turn sees each blank begin and end, at 60 Hz.
  int starts = 0, ends = 0;
  bool previous = inPort(0x3DA) & 0x08;
  uint64_t lastStart = 0;
  for (int ms = 0; ms < 1000; ++ms) {
    idle();
    // Bit 3 of port 0x3DA is the vertical retrace. It is sampled once per millisecond, so an edge
    // is seen up to 1 ms late, and the spacing of 16,667 microseconds gets that much tolerance.
    bool blank = inPort(0x3DA) & 0x08;
    if (blank && !previous) {
      ++starts;
      if (lastStart) {
        EXPECT_NEAR(double(hostMicroseconds() - lastStart), 16667.0, 1000.0);
      }
      lastStart = hostMicroseconds();
    }
    if (!blank && previous) ++ends;
    previous = blank;
  }
  // One second at 60 Hz holds 60 blanks, but the first or last can fall across the ends of the
  // run. Starts and ends alternate, so their counts differ by one at most.
  EXPECT_GE(starts, 59);
  EXPECT_LE(starts, 60);
  EXPECT_NEAR(ends, starts, 1);
  // A port nobody answers reads as 0xFF.
  EXPECT_EQ(inPort(0x1234), 0xFF);
}

TEST_F(Machine, SilentAudioFollowsTheClockExactly) {
  static uint64_t rendered = 0;
  rendered = 0;
  AudioOutputInfo info{};
  openAudio(
      -1, 44100, [](int16_t*, int frames, void*) { rendered += uint64_t(frames); }, nullptr, &info);
  EXPECT_FALSE(info.device);
  EXPECT_STREQ(info.name, "no sound");
  EXPECT_EQ(info.rate, 44100);
  for (int i = 0; i < 999; ++i) idle();
  // The count comes from the whole elapsed time and is rounded down once: 44,100 x 999 / 1000 =
  // 44,055. Rounding each millisecond to 44 frames would give only 43,956.
  EXPECT_EQ(audioFramesHeard(), 44100u * 999 / 1000);
  lockAudio();
  idle();
  EXPECT_EQ(rendered, 44100u * 999 / 1000) << "no render while locked";
  unlockAudio();
  idle();
  // The millisecond spent locked is made up in the next render: at 1,001 ms the total is 44,144,
  // just as if the lock had not been taken.
  EXPECT_EQ(rendered, 44100u + 44);
  EXPECT_EQ(audioFramesHeard(), rendered);
  closeAudio();
  idle();
  EXPECT_EQ(rendered, 44100u + 44);
}

}  // namespace
}  // namespace machine

namespace machine {
namespace {

using namespace host;

// What a fake display was asked to do, with the virtual or real time of each call. It lives in the
// test, apart from the display, because useDisplay() takes ownership of the display. The two
// switches can be changed while the display is in use.
struct DisplayLog {
  std::vector<std::pair<int, int>> opens;
  int closes = 0, refreshes = 0, pumps = 0;
  const uint16_t* lastFrame = nullptr;
  int lastWidth = 0, lastHeight = 0;
  std::vector<uint64_t> refreshTimes, pumpTimes;
  bool takes = true;   // what refresh() answers
  bool again = false;  // what wantsPictureAgain() answers
};

class FakeDisplay : public DisplayBackend {
 public:
  FakeDisplay(DisplayLog* log, double rate) : log_(log), rate_(rate) {}
  bool open(int width, int height) override {
    log_->opens.emplace_back(width, height);
    return true;
  }
  void close() override { ++log_->closes; }
  bool refresh(const uint16_t* frame, int width, int height) override {
    ++log_->refreshes;
    log_->lastFrame = frame;
    log_->lastWidth = width;
    log_->lastHeight = height;
    log_->refreshTimes.push_back(hostMicroseconds());
    return log_->takes;
  }
  bool wantsPictureAgain() override { return log_->again; }
  void pumpEvents() override {
    ++log_->pumps;
    log_->pumpTimes.push_back(hostMicroseconds());
  }
  double refreshRate() const override { return rate_; }

 private:
  // Not owned. The display also writes here when it is closed, so the log has to outlive it: tests
  // drop the display, or at least leave graphics mode, before the log goes out of scope.
  DisplayLog* log_;
  double rate_;
};

// A window whose events come through a pipe: each byte is Enter pressed
// and released, given to the keyboard when the host pumps the events.
class PipeKeyDisplay : public FakeDisplay {
 public:
  explicit PipeKeyDisplay(DisplayLog* log) : FakeDisplay(log, 60.0) {
    // If no pipe can be made both ends are -1. poll() ignores a negative descriptor, so
    // pumpEvents() then finds no keys.
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeKeyDisplay() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  bool takesKeys() const override { return true; }
  // The read end, given to the host so it can wait on it and wake when a byte arrives.
  int eventDescriptor() override { return fds_[0]; }
  void pumpEvents() override {
    FakeDisplay::pumpEvents();
    pollfd ready{fds_[0], POLLIN, 0};
    char byte;
    // Polling with a zero timeout before each read drains what has arrived without ever blocking
    // in read(). Each byte becomes one Enter, which readKey() later returns as 0x1C0D.
    while (poll(&ready, 1, 0) > 0 && read(fds_[0], &byte, 1) == 1) {
      keyPressed(0x1C, 0x0D);
      keyReleased(0x1C);
    }
  }
  // A key from another thread, after a while.
  std::thread postKeyAfter(std::chrono::milliseconds delay) {
    // The descriptor is copied so that the thread does not touch the display object. The thread
    // must be joined before the display is destroyed, as the destructor closes the descriptor.
    int fd = fds_[1];
    return std::thread([fd, delay] {
      std::this_thread::sleep_for(delay);
      char byte = 1;
      EXPECT_EQ(write(fd, &byte, 1), 1);
    });
  }

 private:
  int fds_[2];
};

// What reached a recording: the size and time of each picture, a sample pixel, and the running
// total of audio frames. Like DisplayLog it must outlive the sink that writes to it.
struct CaptureLog {
  std::vector<std::pair<int, int>> frameSizes;
  std::vector<uint64_t> times;
  std::pair<int, int> begun{0, 0};
  int blackFrames = 0;
  std::vector<uint16_t> probes;  // the pixel at (6, 4) of each frame
  uint64_t audioFrames = 0;
};

class FakeCapture : public CaptureSink {
 public:
  explicit FakeCapture(CaptureLog* log) : log_(log) {}
  void begin(int width, int height) override {
    // Only a begin that comes before the first picture is kept, so the test sees the size the
    // recording was opened with.
    if (log_->frameSizes.empty()) log_->begun = {width, height};
  }
  void picture(const uint16_t* frame, int width, int height, uint64_t atMicros) override {
    log_->frameSizes.emplace_back(width, height);
    log_->times.push_back(atMicros);
    bool black = true;
    // Stops at the first pixel that is not zero. The result is then added as 0 or 1, so
    // blackFrames counts wholly black pictures.
    for (int i = 0; i < width * height && black; ++i) black = frame[i] == 0;
    log_->blackFrames += black;
    // The pixel at (6, 4), and in the text screen one in the second cell.
    if (width > 10 && height > 4) log_->probes.push_back(frame[4 * width + (width == 720 ? 10 : 6)]);
  }
  void audio(const int16_t*, int frameCount, int) override { log_->audioFrames += uint64_t(frameCount); }
  bool finish() override { return true; }

 private:
  CaptureLog* log_;
};

// Fixture for the host side: displays, captures and the clock around them. It does not reset the
// machine itself, so the teardown returns to text mode and lets go of display, capture and audio.
// The refresh rate is set back because a display with its own rate changes it for everyone.
class HostBookkeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    useVirtualClock(true);
    resetClock();
    configureAdapter(defaultAdapter());
  }
  void TearDown() override {
    setTextMode();
    useDisplay(nullptr, false);
    useCapture(nullptr);
    closeAudio();
    setRefreshRate(60.0);
  }
  // Sets a mode with bit 14, the linear frame buffer. A failed ASSERT here leaves this helper
  // only; the calling test is marked failed but runs on.
  void setMode(uint16_t mode) {
    RealModeRegisters regs{};
    regs.eax = 0x4F02;
    regs.ebx = 0x4000u | mode;
    simulateRealModeInterrupt(0x10, &regs);
    ASSERT_EQ(uint16_t(regs.eax), kVbeSuccess);
  }
};

// Real clock: a key ends the machine's sleep when it comes, and a loop
// that waits for a key alone sleeps until then instead of waking every
// millisecond; one that also watches the time still wakes for it.
TEST_F(HostBookkeeping, RealClockKeyEndsTheWaitAndAKeyOnlyLoopSleepsUntilIt) {
  DisplayLog log;
  auto owned = std::make_unique<PipeKeyDisplay>(&log);
  // useDisplay() takes the ownership, so a plain pointer is kept to post keys through. It is good
  // only until the display is replaced.
  PipeKeyDisplay* display = owned.get();
  useDisplay(std::move(owned), false);
  setMode(0x10E);
  useVirtualClock(false);
  // Measures with the system's steady clock, independent of the machine's own. Reading
  // hostMicroseconds() would also count as the loop watching the time and change how idle()
  // sleeps.
  auto monotonicMs = [] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };

  // One idle() of a loop polling the keyboard: woken by the key, with it.
  // (What the loop looked at counts from its previous turn.)
  idle();
  std::thread poster = display->postKeyAfter(std::chrono::milliseconds(50));
  double start = monotonicMs();
  EXPECT_FALSE(keyWaiting());
  idle();
  double slept = monotonicMs() - start;
  poster.join();
  EXPECT_TRUE(keyWaiting()) << "the key is there when idle() returns";
  EXPECT_LT(slept, 900.0) << "woken by the key, not by the safety cap";
  EXPECT_EQ(readKey(), 0x1C0D);

  // A key-only loop: a handful of turns for a fifth of a second, not 200.
  poster = display->postKeyAfter(std::chrono::milliseconds(200));
  int turns = 0;
  while (!keyWaiting() && turns < 2000) idle(), ++turns;
  poster.join();
  EXPECT_TRUE(keyWaiting());
  // Waking every millisecond would take about 200 turns for the 200 ms. A few are allowed because
  // idle() may still return now and then before the key.
  EXPECT_LE(turns, 5);
  readKey();

  // Watching the time as well: the loop ends at its time, no key needed.
  uint64_t end = hostMicroseconds() + 30000;
  start = monotonicMs();
  turns = 0;
  while (hostMicroseconds() < end && !keyWaiting()) idle(), ++turns;
  EXPECT_GE(hostMicroseconds(), end);
  EXPECT_LT(monotonicMs() - start, 900.0) << "not held for a key";
  EXPECT_GE(turns, 10) << "a loop that reads the clock wakes as the timer did";
  stopTimerService();
  useVirtualClock(true);
  // The display writes to the log when it closes: closed while the log lives.
  setTextMode();
  useDisplay(nullptr, false);
}

TEST_F(HostBookkeeping, DisplayOpensAtTheModeAndServesEachBlank) {
  DisplayLog log;
  useDisplay(std::make_unique<FakeDisplay>(&log, 75.0), false);
  for (int i = 0; i < 100; ++i) idle();
  EXPECT_TRUE(log.opens.empty()) << "no window in text mode";
  EXPECT_EQ(log.refreshes, 0);

  setMode(0x10E);
  // The display opens as part of the mode set, before any idle().
  ASSERT_EQ(log.opens, (std::vector<std::pair<int, int>>{{320, 200}}));
  for (int i = 0; i < 1000; ++i) idle();
  EXPECT_NEAR(log.pumps, 75, 1) << "the retrace follows the display's rate";
  EXPECT_EQ(log.refreshes, 1) << "the mode's first picture, and nothing new after it";
  // The display is given the card's memory itself, not a copy. 128,000 bytes are 320 x 200 pixels
  // of two bytes.
  EXPECT_EQ(log.lastFrame, reinterpret_cast<const uint16_t*>(mapPhysicalAddress(0xE0000000, 128000)));
  EXPECT_EQ(log.lastWidth, 320);
  EXPECT_EQ(log.lastHeight, 200);
  for (size_t i = 1; i < log.pumpTimes.size(); ++i) {
    // 1,000,000 / 75 = 13,333 microseconds between blanks. The virtual clock moves in whole
    // milliseconds, hence the tolerance of 1,000.
    EXPECT_NEAR(double(log.pumpTimes[i] - log.pumpTimes[i - 1]), 13333.0, 1000.0);
  }
  for (uint64_t at : log.pumpTimes) {
    // Where in its refresh period the pump fell. Microseconds are turned to nanoseconds first, as
    // the period is kept in those. A refresh begins with its blank, so a phase below the blank's
    // length is inside it.
    uint64_t phase = at * 1000 % refreshPeriodNanoseconds();
    EXPECT_LT(phase, blankNanoseconds()) << "served inside the blank";
  }

  setMode(0x111);  // another size: the display is opened again at it
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(log.opens.back(), (std::pair<int, int>{640, 480}));
  setTextMode();
  EXPECT_EQ(log.closes, 2);
  int before = log.refreshes;
  for (int i = 0; i < 100; ++i) idle();
  EXPECT_EQ(log.refreshes, before);
}

// A picture goes to the display once: at its present, again only while the
// display has not taken it or asks for it.
TEST_F(HostBookkeeping, APictureIsHandedOverAgainOnlyWhenNotTakenOrAskedFor) {
  struct Case {
    const char* what;
    bool takes, again;
    int blanks;  // blanks after the present that bring it again
  } cases[] = {
      {"taken", true, false, 0},
      {"not taken: every blank until it is", false, false, 10},
      {"asked for: every blank while it asks", true, true, 10},
  };
  // A picture outside the card's memory, presented by its own pointer. It must stay alive while
  // the display may still ask for it, so it is declared outside the loop.
  std::vector<uint16_t> picture(320 * 200, 0x1234);
  for (const Case& c : cases) {
    DisplayLog log;
    useDisplay(std::make_unique<FakeDisplay>(&log, 60.0), false);
    setMode(0x10E);
    for (int i = 0; i < 50; ++i) idle();  // the mode's first picture is out
    log.takes = c.takes;
    log.again = c.again;
    int before = log.refreshes;
    notePresent(picture.data(), 0, 0);
    // pumpEvents() runs once per blank, so ten more pumps are ten blanks. The present itself gives
    // one refresh, and each blank adds one only if the picture was refused or is asked for: 1 + 0
    // or 1 + 10.
    int pumps = log.pumps;
    while (log.pumps < pumps + 10) idle();
    EXPECT_EQ(log.refreshes - before, 1 + c.blanks) << c.what;
    log.takes = true;
    log.again = false;
    before = log.refreshes;
    for (int i = 0; i < 100; ++i) idle();
    // A refused picture may go out one last time now that it is accepted; after that the hundred
    // turns, about six blanks, must bring nothing.
    EXPECT_LE(log.refreshes - before, 1) << c.what << ": and then no more";
    setTextMode();
    useDisplay(nullptr, false);
  }
}

// A display that shows the text page too (the window): the text screen goes
// to it when it changed, not at every refresh.
TEST_F(HostBookkeeping, TextScreenIsHandedOverWhenItChanges) {
  class TextPageDisplay : public FakeDisplay {
   public:
    using FakeDisplay::FakeDisplay;
    bool showsTextPage() const override { return true; }
  };
  DisplayLog log;
  useDisplay(std::make_unique<TextPageDisplay>(&log, 60.0), false);
  openTextScreen();
  ASSERT_EQ(log.opens, (std::vector<std::pair<int, int>>{{720, 400}}));
  // In one second the blink changes 70 / 8 = 8.75 times, which with the first picture makes about
  // ten refreshes, against 60 if every blank brought one.
  for (int i = 0; i < 1000; ++i) idle();
  // The cursor's blink phase changes every 8 VGA frames (70 a second).
  EXPECT_GE(log.refreshes, 7) << "the first picture and the cursor's blinks";
  EXPECT_LE(log.refreshes, 11) << "not each of the 60 refreshes";
  EXPECT_EQ(log.lastWidth, 720);
  int before = log.refreshes;
  uint64_t at = hostMicroseconds();
  flatPointer(kTextPageAddress, 2)[0] = 'K';
  while (log.refreshes == before && hostMicroseconds() - at < 20000) idle();
  EXPECT_EQ(log.refreshes, before + 1) << "a changed page at the next refresh";
  // A period is 16,667 microseconds, and the clock steps in milliseconds, so the next blank is
  // noticed at most 17 ms after the change.
  EXPECT_LE(log.refreshTimes.back() - at, 17000u);
  useDisplay(nullptr, false);
}

class SlowDisplay : public FakeDisplay {
 public:
  using FakeDisplay::FakeDisplay;
  bool refresh(const uint16_t* frame, int width, int height) override {
    // The sleep comes before the logging, so each recorded time is that of the finished refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));  // longer than the blank
    return FakeDisplay::refresh(frame, width, height);
  }
};

TEST_F(HostBookkeeping, SlowRefreshOnTheRealClockDoesNotHideTheBlank) {
  DisplayLog log;
  log.again = true;  // a picture at every blank
  useVirtualClock(false);
  useDisplay(std::make_unique<SlowDisplay>(&log, 60.0), false);
  setMode(0x10E);
  // The presenter's wait: bit 3 up, then down, one idle() per turn.
  for (int wait = 0; wait < 5; ++wait) {
    // Both loops share this counter. If the refresh inside idle() used up the whole blank and the
    // port then read low again, the first loop would run to 200 turns and the check would fail.
    int turns = 0;
    while (!(inPort(0x3DA) & 0x08) && turns < 200) idle(), ++turns;
    while ((inPort(0x3DA) & 0x08) && turns < 200) idle(), ++turns;
    EXPECT_LT(turns, 200) << "wait " << wait << " never saw the blank";
  }
  EXPECT_GE(log.refreshes, 4);
  setTextMode();
  useDisplay(nullptr, false);
  useVirtualClock(true);
}

TEST_F(HostBookkeeping, APresentIsShownAtOnceNotAtTheNextBlank) {
  DisplayLog log;
  useDisplay(std::make_unique<FakeDisplay>(&log, 60.0), false);
  setMode(0x10E);
  // Just after a blank, as the presenter's wait leaves it.
  while (!(inPort(0x3DA) & 0x08)) idle();
  while (inPort(0x3DA) & 0x08) idle();
  int before = log.refreshes;
  uint64_t at = hostMicroseconds();
  std::vector<uint16_t> picture(320 * 200, 0x1234);
  notePresent(picture.data(), 0, 0);
  EXPECT_EQ(log.refreshes, before + 1);
  // The virtual time has not moved at all, so the picture went out inside notePresent() and did
  // not wait for a later turn.
  EXPECT_EQ(log.refreshTimes.back(), at);
  setTextMode();
  useDisplay(nullptr, false);
}

TEST_F(HostBookkeeping, APollThatSleptThroughTheBlankStillSeesIt) {
  useVirtualClock(false);
  setRefreshRate(60.0);
  // In microseconds, 16,666 at 60 Hz. Starting just after a blank, the first sleep of 12,666 ends
  // shortly before the next one, and 6,000 more carry the test past it.
  uint64_t period = refreshPeriodNanoseconds() / 1000;
  // Read just after a blank, sleep over the next one, read again: the
  // blank is reported once, then the bit is down again. A busy machine may
  // wake us inside the blank itself; then try again.
  bool seen = false;
  for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
    while (!(inPort(0x3DA) & 0x08)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    while (inPort(0x3DA) & 0x08) std::this_thread::sleep_for(std::chrono::microseconds(100));
    uint64_t start = hostMicroseconds();
    std::this_thread::sleep_for(std::chrono::microseconds(period - 4000));
    if (inPort(0x3DA) & 0x08) continue;  // woke late, inside the blank
    std::this_thread::sleep_for(std::chrono::microseconds(6000));
    uint64_t slept = hostMicroseconds() - start;
    // Past about 30.3 ms the second blank may already have begun. The bit would then be up for
    // that reason and prove nothing, so the attempt is dropped.
    if (slept >= 2 * period - 3000) continue;  // overslept into the blank after
    seen = inPort(0x3DA) & 0x08;
    EXPECT_TRUE(seen) << "the blank between two polls " << slept << " us apart";
    // Reading the port uses up the remembered blank: the read above reports it, and this one sees
    // the bit as it is now.
    EXPECT_FALSE(inPort(0x3DA) & 0x08) << "and only once";
  }
  EXPECT_TRUE(seen);
  useVirtualClock(true);
}

// Standard output no colour terminal: the page's lines reach a pipe as
// they are finished, at the next turn of the clock, not as the page is
// left; all told the text is the page's, and a scroll writes no row again.
TEST_F(HostBookkeeping, PlainPageLinesReachAPipeAsTheyAreFinished) {
  int fds[2];
  // Non-blocking, so that sent() gets an error and stops when the pipe is empty and does not wait
  // for more text.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  // Text still in the stdio buffer belongs to the old standard output and has to leave before the
  // descriptor is redirected, or it would turn up in the pipe.
  std::fflush(stdout);
  int savedStdout = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  auto sent = [&] {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
  };
  // As the program writes: the cells, then the cursor behind them.
  auto say = [](int row, const char* text) {
    uint8_t* cells = flatPointer(kTextPageAddress + uint32_t(row) * kTextColumns * 2, kTextColumns * 2);
    // Writes just the character bytes, at even offsets, and leaves the attributes alone. The
    // cursor then stands behind the text on the same row, which marks the row as unfinished.
    for (size_t i = 0; text[i]; ++i) cells[i * 2] = uint8_t(text[i]);
    setCursor(uint8_t(std::strlen(text)), uint8_t(row));
  };
  setTextMode();
  followTextPage(true);
  say(0, "loading music...");
  idle();
  EXPECT_EQ(sent(), "") << "its row is still being written";
  setCursor(0, 1);
  idle();
  EXPECT_EQ(sent(), "loading music...\n");
  say(2, "countdown... 3");  // below a blank row
  idle();
  // Column 13 of row 2 is the '3' of the countdown. Because that row has not been sent yet, it can
  // still change without the pipe getting an outdated line.
  flatPointer(kTextPageAddress + (2 * kTextColumns + 13) * 2, 1)[0] = '0';
  idle();
  EXPECT_EQ(sent(), "") << "a blank row waits for the one after it, the cursor's row for the page's end";
  // Taken before the mode set, which ends the text page. What was sent earlier and what the mode
  // set pushes out must together be this text, with nothing missing or doubled.
  std::string page = textPagePlain();
  setMode(0x10E);
  EXPECT_EQ("loading music...\n" + sent(), page);

  setTextMode();
  say(0, "one");
  say(1, "two");
  setCursor(0, 2);
  idle();
  EXPECT_EQ(sent(), "one\ntwo\n");
  // "two" moves from row 1 to row 0. The follower has to move its record of sent rows along with
  // it, or it would take row 0 for new text and send "two" again.
  scrollTextUp();
  say(1, "three");
  setCursor(0, 2);
  idle();
  EXPECT_EQ(sent(), "three\n");

  followTextPage(false);
  // Flushed while standard output is still the pipe. In the other order, leftover buffered text
  // would appear on the real output after it is restored.
  std::fflush(stdout);
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(HostBookkeeping, CaptureTakesSixtyFramesASecondAndEveryAudioBlock) {
  CaptureLog log;
  useCapture(std::make_unique<FakeCapture>(&log));
  hostOptions().noAudio = true;
  AudioOutputInfo info{};
  openAudio(
      -1, 44100, [](int16_t*, int, void*) {}, nullptr, &info);
  // Cell 1 of the page is at bytes 2 and 3, character then attribute. The capture samples x = 10
  // in a text picture, which is inside this cell, so the block makes every sample white.
  flatPointer(kTextPageAddress)[2] = 0xDB;  // a white block in the second cell
  flatPointer(kTextPageAddress)[3] = 0x0F;
  for (int i = 0; i < 500; ++i) idle();
  EXPECT_TRUE(log.frameSizes.empty()) << "text-mode frames wait for the first mode's size";
  setMode(0x132);
  // One bright byte at the top left keeps the mode's pictures from being wholly black, while the
  // sampled pixel at (6, 4) stays 0.
  mapPhysicalAddress(0xE0000000, 2)[0] = 0xFF;
  for (int i = 0; i < 500; ++i) idle();
  EXPECT_EQ(log.begun, (std::pair<int, int>{320, 240})) << "the recording's size comes from the mode";
  // 0 to 500 ms: the text screen, once for each look of it (the cursor
  // blinks), at its own size and its own time; then every 1/60 s the mode.
  size_t text = 0;
  while (text < log.frameSizes.size() && log.frameSizes[text] == std::pair<int, int>{720, 400}) ++text;
  ASSERT_GE(text, 2u);
  EXPECT_LT(text, 30u);
  EXPECT_EQ(log.times[0], 0u);
  for (size_t i = 0; i < text; ++i) {
    EXPECT_LE(log.times[i], 500000u);
    if (i > 0) {
      EXPECT_GT(log.times[i], log.times[i - 1]);
    }
    EXPECT_EQ(log.probes[i], 0xFFFF) << "the white block, picture " << i;
  }
  ASSERT_EQ(log.frameSizes.size() - text, 30u) << "frames at 31/60, ... 60/60 s";
  for (size_t i = text; i < log.frameSizes.size(); ++i) {
    EXPECT_EQ(log.frameSizes[i], (std::pair<int, int>{320, 240}));
    // The time of frame n is worked out from n and not by adding up a rounded step: frame 31 is at
    // 31,000,000 / 60 = 516,666, and frame 60 at exactly 1,000,000, with no drift.
    EXPECT_EQ(log.times[i], (31 + (i - text)) * 1000000 / 60);
    EXPECT_EQ(log.probes[i], 0);
  }
  EXPECT_EQ(log.blackFrames, 0);
  EXPECT_EQ(log.audioFrames, 44100u);
  EXPECT_EQ(log.audioFrames, audioFramesHeard());
  hostOptions().noAudio = false;
}

TEST_F(HostBookkeeping, SnapshotIsTheScreenAtExactlyItsMillisecond) {
  // The process number keeps test runs going on at the same time from writing to one file.
  std::string path = std::string(KAVRO_BINARY_DIR) + "/snapshot_test_" + std::to_string(getpid()) + ".png";
  hostOptions().snapshots = {{250, path}};
  setMode(0x10E);
  uint16_t* frame = reinterpret_cast<uint16_t*>(mapPhysicalAddress(0xE0000000, 128000));
  for (int i = 0; i < 249; ++i) idle();
  frame[0] = 0xF800;  // red until 250 ms
  // The turn that takes the clock from 249 to 250 ms, where the snapshot is due. The pixel is red
  // just before it and blue right after, so a picture taken later than its time would show blue.
  idle();
  frame[0] = 0x001F;  // blue from then on
  for (int i = 0; i < 10; ++i) idle();
  hostOptions().snapshots.clear();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  std::remove(path.c_str());
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 200u);
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[2], 0);
}

// At scale 1 a snapshot is the mode's own pixels and says their shape
// (pHYs: 320 x 200 pixels are 6 across for 5 down at 4:3); at a larger
// scale it is square pixels of the 4:3 picture, 320 x 200 at 5 x 6 blocks.
TEST_F(HostBookkeeping, SnapshotScaleGivesSquarePixelsAndScaleOneSaysTheirShape) {
  struct Case {
    int scale;
    unsigned width, height;
    bool shape;
  } cases[] = {{1, 320, 200, true}, {5, 1600, 1200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    std::string path = std::string(KAVRO_BINARY_DIR) + "/snapshot_scale_" + std::to_string(getpid()) + ".png";
    // The snapshot is due at 5 ms in both passes, so the clock has to go back to zero for the
    // second.
    resetClock();
    useCapture(nullptr);  // forgets the snapshots taken
    hostOptions().snapshots = {{5, path}};
    hostOptions().snapshotScale = c.scale;
    hostOptions().look = host::Look::kSharp;
    setMode(0x10E);
    uint16_t* frame = reinterpret_cast<uint16_t*>(mapPhysicalAddress(0xE0000000, 128000));
    // Scrambles the index in 32-bit unsigned arithmetic and keeps the high half: i = 1 gives
    // 0x9E3779B1 and so 0x9E37. Neighbouring pixels differ strongly, so a shifted, blended or
    // swapped pixel is noticed.
    for (int i = 0; i < 64000; ++i) frame[i] = uint16_t(i * 2654435761u >> 16);
    for (int i = 0; i < 10; ++i) idle();
    hostOptions().snapshots.clear();
    hostOptions().snapshotScale = 1;
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    size_t phys = bytes.find("pHYs");
    EXPECT_EQ(phys != std::string::npos, c.shape);
    if (phys != std::string::npos) {
      // The nine bytes after the chunk's name: 6 across and 5 down as big-endian 32-bit numbers,
      // then unit 0, a mere ratio. The length is given because the string holds zero bytes. 320 /
      // 6 to 200 / 5 is 4 to 3.
      EXPECT_EQ(bytes.substr(phys + 4, 9), std::string("\0\0\0\x06\0\0\0\x05\0", 9));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    std::remove(path.c_str());
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Block size of one source pixel: 1600 / 320 = 5 wide and 1200 / 200 = 6 high, or 1 by 1 at
    // scale one. Dividing the output position by it finds the source pixel.
    int kx = int(c.width) / 320, ky = int(c.height) / 200;
    size_t wrong = 0;
    for (unsigned y = 0; y < c.height; ++y)
      for (unsigned x = 0; x < c.width; ++x) {
        uint16_t p = frame[(y / ky) * 320 + x / kx];
        int r = p >> 11, g = (p >> 5) & 63;
        const uint8_t* got8 = &rgb[(size_t(y) * c.width + x) * 3];
        // Widens 5 and 6 bits to 8 by repeating the top bits at the bottom, so 31 becomes 248 | 7
        // = 255 and 0 stays 0. Mismatches are added up and checked once, as the larger picture has
        // 1,920,000 pixels.
        wrong += got8[0] != (r << 3 | r >> 2) || got8[1] != (g << 2 | g >> 4);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST_F(Machine, ReadKeyWithNoOneToPressGivesZero) {
  // Without a window or terminal no key can ever come, so readKey() must return at once with 0,
  // which is no valid key entry, and leave the clock where it was.
  hostOptions().headless = true;
  EXPECT_EQ(readKey(), 0);
  EXPECT_EQ(hostMicroseconds(), 0u) << "no waiting";
  hostOptions().headless = false;
}

}  // namespace
}  // namespace machine
