#include "video/vbe.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "machine/platform.h"
#include "video/text_console.h"

uint16_t chosenMode = 0;
uint8_t* frameBuffer = nullptr;
uint32_t frameBufferBytes = 0;

namespace {

constexpr uint16_t kInfoParagraphs = kVbeInfoBytes / 16;
constexpr uint16_t kModeParagraphs = kModeInfoBytes / 16;
constexpr uint32_t kOemNameLimit = 256;  // longest controller name we print

struct DosBlock {
  bool tried = false;
  uint16_t segment = 0;
  uint8_t* flat = nullptr;
};

DosBlock infoBlock;
DosBlock modeInfoBlock;

// Allocated on first use and kept for the whole run.
uint8_t* ensureBlock(DosBlock* block, uint16_t paragraphs) {
  if (!block->tried) {
    block->tried = true;
    uint16_t segment = 0;
    if (machine::allocateDosMemory(paragraphs, &segment)) {
      block->segment = segment;
      block->flat = machine::flatPointer(uint32_t(segment) * 16, uint32_t(paragraphs) * 16);
    }
  }
  return block->flat;
}

void putDword(uint8_t* block, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t flatFromFar(uint32_t farPointer) { return (farPointer >> 16) * 16 + (farPointer & 0xFFFF); }

void callVideoBios(machine::RealModeRegisters* regs) { machine::simulateRealModeInterrupt(0x10, regs); }

// The list walk shared by both searches; matches() looks at the mode block.
template <typename Match>
int walkModeList(Match matches) {
  uint8_t* info = controllerBlock();
  if (info == nullptr) return 0;
  uint32_t list = blockDword(info, kVideoModePtr);
  // A rejected query leaves the block as it was: start from a clean one so
  // an earlier walk's match cannot answer for a mode of this one.
  if (ensureBlock(&modeInfoBlock, kModeParagraphs) != nullptr) std::memset(modeBlock(), 0, kModeInfoBytes);
  uint16_t index = 0;
  do {
    const uint8_t* entry = machine::flatPointer(list + uint32_t(index) * 2, 2);
    if (entry == nullptr) return 0;  // the list runs off memory: treat as ended
    uint16_t mode = uint16_t(entry[0] | entry[1] << 8);
    ++index;
    queryModeInfo(mode);
    // The end marker is queried like any entry but never taken.
    if (mode != kModeListEnd && matches(modeBlock())) {
      chosenMode = mode;
      return 1;
    }
    if (mode == kModeListEnd) return 0;
  } while (index != 0);  // a list without an end stops after 65536 entries
  return 0;
}

}  // namespace

uint8_t* controllerBlock() { return infoBlock.flat; }
uint8_t* modeBlock() { return modeInfoBlock.flat; }

uint16_t blockWord(const uint8_t* block, uint32_t offset) {
  if (block == nullptr) return 0;
  return uint16_t(block[offset] | block[offset + 1] << 8);
}

uint32_t blockDword(const uint8_t* block, uint32_t offset) {
  if (block == nullptr) return 0;
  return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
         uint32_t(block[offset + 3]) << 24;
}

uint16_t vbeVersion() { return blockWord(controllerBlock(), kVbeVersion); }
uint16_t vbeTotalMemory() { return blockWord(controllerBlock(), kTotalMemory); }

const char* vbeOemString() {
  static char name[kOemNameLimit];
  name[0] = 0;
  uint8_t* info = controllerBlock();
  if (info == nullptr) return name;
  uint32_t address = blockDword(info, kOemStringPtr);
  // Byte by byte through the checked pointer: a bad pointer reads as empty
  // and a name running off memory is cut where it stops.
  uint32_t length = 0;
  while (length + 1 < kOemNameLimit) {
    const uint8_t* byte = machine::flatPointer(address + length, 1);
    if (byte == nullptr || *byte == 0) break;
    name[length++] = char(*byte);
  }
  name[length] = 0;
  return name;
}

void queryControllerInfo() {
  uint8_t* info = ensureBlock(&infoBlock, kInfoParagraphs);
  if (info == nullptr) return;
  std::memcpy(info + kVbeSignature, "VBE2", 4);
  machine::RealModeRegisters regs = {};
  regs.eax = 0x4F00;
  regs.es = infoBlock.segment;
  regs.edi = 0;
  callVideoBios(&regs);
  for (uint32_t offset : {kOemStringPtr, kVideoModePtr, kOemVendorNamePtr, kOemProductNamePtr, kOemProductRevPtr})
    putDword(info, offset, flatFromFar(blockDword(info, offset)));
}

void printControllerReport() {
  char line[400];
  uint16_t version = vbeVersion();
  std::snprintf(line, sizeof line, "<03>vga....: <0B>'%s', %dmb mem, vbe %d.%d\n", vbeOemString(),
                vbeTotalMemory() / 16, version >> 8, version & 0xFF);
  uint8_t column = 0, row = 0;
  machine::readCursor(&column, &row);
  TextConsole::write(column, row, line);
}

int queryModeInfo(uint16_t mode) {
  if (ensureBlock(&modeInfoBlock, kModeParagraphs) == nullptr) return 1;
  machine::RealModeRegisters regs = {};
  regs.eax = 0x4F01;
  regs.ecx = mode;
  regs.es = modeInfoBlock.segment;
  regs.edi = 0;
  callVideoBios(&regs);
  return 1;
}

int findMode(uint16_t width, uint16_t height, uint16_t bitsPerPixel) {
  return walkModeList([&](const uint8_t* block) {
    return block != nullptr && blockWord(block, kXResolution) == width && blockWord(block, kYResolution) == height &&
           block[kModeBitsPerPixel] == uint8_t(bitsPerPixel);
  });
}

int findModeByChannels(uint16_t width, uint16_t height, uint8_t redBits, uint8_t greenBits, uint8_t blueBits) {
  return walkModeList([&](const uint8_t* block) {
    return block != nullptr && blockWord(block, kXResolution) == width && blockWord(block, kYResolution) == height &&
           block[kRedMaskSize] == redBits && block[kGreenMaskSize] == greenBits && block[kBlueMaskSize] == blueBits;
  });
}

void setMode(uint16_t mode) {
  queryModeInfo(mode);
  machine::RealModeRegisters regs = {};
  regs.eax = 0x4F02;
  regs.ebx = uint16_t(mode + 0x4000);  // bit 14: linear frame buffer
  callVideoBios(&regs);
  // All of the card's memory, not only the visible page.
  uint32_t bytes = uint32_t(vbeTotalMemory()) * 65536;
  frameBuffer = machine::mapPhysicalAddress(blockDword(modeBlock(), kPhysBasePtr), bytes);
  frameBufferBytes = frameBuffer != nullptr ? bytes : 0;
}

void setTextMode() {
  machine::RealModeRegisters regs = {};
  regs.eax = 0x0003;
  callVideoBios(&regs);
}
