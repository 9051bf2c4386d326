// The virtual VBE 2.0 card.
#include "machine/vbe_adapter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/zeroed_memory.h"

namespace machine {

namespace {

// Where the card keeps its data inside the video BIOS ROM (segment 0xC000).
constexpr uint16_t kRomSegment = kVideoRomAddress >> 4;
// Offsets from the start of the ROM segment. The slots must not overlap: the OEM string has 0x100
// to 0x17F, 128 bytes, and the vendor and product names have 64 bytes each.
constexpr uint16_t kOemStringOffset = 0x0100;
constexpr uint16_t kVendorOffset = 0x0180;
constexpr uint16_t kProductOffset = 0x01C0;
constexpr uint16_t kRevisionOffset = 0x0200;
constexpr uint16_t kModeListOffset = 0x0400;
// Both limits leave out the terminating zero, so 127 and 63 characters fill slots of 128 and 64
// bytes.
constexpr size_t kOemStringMax = 127;
constexpr size_t kNameMax = 63;
constexpr uint16_t kMaxMemoryUnits = 1024;  // 64 MiB

struct Adapter {
  AdapterConfig config;
  ZeroedMemory memory;
  // The index stays valid because configureAdapter, which replaces the mode list, also sets it
  // back to -1.
  int currentMode = -1;  // index into config.modes; -1: text
};

Adapter& adapter() {
  static Adapter card{defaultAdapter(), {}, -1};
  return card;
}

void put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, uint16_t(value));
  put16(at + 2, uint16_t(value >> 16));
}
// Real-mode far pointer with the segment in the high word: offset 0x0100 becomes 0xC0000100.
uint32_t farPointer(uint16_t offset) { return (uint32_t(kRomSegment) << 16) | offset; }

// Text longer than the limit is cut, and the extra byte asked for holds the terminator. A
// 130-character OEM string keeps its first 127.
void writeRomString(uint16_t offset, const std::string& text, size_t limit) {
  uint8_t* at = flatPointer(kVideoRomAddress + offset, uint32_t(limit + 1));
  size_t length = std::min(text.size(), limit);
  std::memcpy(at, text.data(), length);
  at[length] = 0;
}

// Rounds up to whole bytes, so a 15-bit pixel takes (15 + 7) / 8 = 2 bytes, like a 16-bit one.
int bytesPerPixel(const VbeModeSpec& mode) { return (mode.bitsPerPixel + 7) / 8; }

uint64_t modeBytes(const VbeModeSpec& mode) { return uint64_t(mode.width) * mode.height * bytesPerPixel(mode); }

// Like a real VBE BIOS, the card offers only the modes its memory holds.
bool fitsInMemory(const VbeModeSpec& mode) { return modeBytes(mode) <= adapter().memory.size(); }

// Rebuilds the whole ROM area from the configuration. The card's memory must already have its
// size, because the mode list is filtered by it.
void writeRom() {
  const AdapterConfig& config = adapter().config;
  uint8_t* rom = flatPointer(kVideoRomAddress, 0x8000);
  std::memset(rom, 0, 0x8000);
  rom[0] = 0x55;  // option ROM signature and size in 512-byte blocks
  rom[1] = 0xAA;
  // 0x40 blocks of 512 bytes are 0x8000 bytes, the size of the area cleared above.
  rom[2] = 0x40;
  writeRomString(kOemStringOffset, config.oemString, kOemStringMax);
  writeRomString(kVendorOffset, config.vendorName, kNameMax);
  writeRomString(kProductOffset, config.productName, kNameMax);
  writeRomString(kRevisionOffset, config.productRevision, kNameMax);
  uint8_t* list = rom + kModeListOffset;
  for (const VbeModeSpec& mode : config.modes) {
    // 1024x768 at 16 bits needs 1,572,864 bytes, so a card with 1 MiB (16 units) does not list it.
    if (!fitsInMemory(mode)) continue;
    put16(list, mode.number);
    list += 2;
  }
  put16(list, kModeListEnd);
}

// Returns an index into the configured list, or -1. With duplicate numbers the first entry wins,
// and modes too big for the memory are found too, so callers check the size themselves.
int findMode(uint16_t number) {
  const auto& modes = adapter().config.modes;
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].number == number) return int(i);
  }
  return -1;
}

// The caller's buffer is at ES:DI, and only the low 16 bits of EDI count: ES=0x2000, DI=0x0010 is
// flat address 0x20010. The result is null when the block would run past the first megabyte.
uint8_t* blockAt(const RealModeRegisters* regs, uint32_t size) {
  return flatPointer(uint32_t(regs->es) * 16 + (regs->edi & 0xFFFF), size);
}

void setAx(RealModeRegisters* regs, uint16_t ax) { regs->eax = (regs->eax & 0xFFFF0000u) | ax; }

void controllerInfo(RealModeRegisters* regs) {
  const AdapterConfig& config = adapter().config;
  uint8_t* block = blockAt(regs, 512);
  if (!block) {
    setAx(regs, kVbeFailed);
    return;
  }
  writeRom();  // the ROM is read-only on a real card: whatever was written there is undone
  // The signature has to be read before the block is cleared. A caller that did not write "VBE2"
  // may have only 256 bytes there, so the longer form would overwrite what follows its buffer.
  bool wide = std::memcmp(block, "VBE2", 4) == 0 && config.version >= 0x0200;
  std::memset(block, 0, wide ? 512 : 256);
  std::memcpy(block, "VESA", 4);
  put16(block + 0x04, config.version);
  put32(block + 0x06, farPointer(kOemStringOffset));
  put32(block + 0x0A, 0);  // capabilities: fixed 6-bit DAC, VGA compatible
  put32(block + 0x0E, farPointer(kModeListOffset));
  put16(block + 0x12, config.memoryUnits);
  if (wide) {
    put16(block + 0x14, 0x0100);  // OEM software revision
    put32(block + 0x16, farPointer(kVendorOffset));
    put32(block + 0x1A, farPointer(kProductOffset));
    put32(block + 0x1E, farPointer(kRevisionOffset));
  }
  setAx(regs, kVbeSuccess);
}

// Fills in the size and bit position of each channel, with blue lowest, then green, then red. For
// 5:6:5 red starts at bit 11, green at 5 and blue at 0.
void channelLayout(const VbeModeSpec& mode, uint8_t* block) {
  uint8_t blue = mode.blueBits, green = mode.greenBits, red = mode.redBits;
  uint8_t used = uint8_t(red + green + blue);
  block[0x1F] = red;
  block[0x20] = uint8_t(green + blue);
  block[0x21] = green;
  block[0x22] = blue;
  block[0x23] = blue;
  block[0x24] = 0;
  // Bits above the colours are reported as reserved: a 32-bit mode with 8:8:8 has 8 of them from
  // bit 24. A 15-bit mode uses all its 15 bits and reports none.
  if (mode.bitsPerPixel > used && used > 0) {
    block[0x25] = uint8_t(mode.bitsPerPixel - used);
    block[0x26] = used;
  }
}

void modeInfo(RealModeRegisters* regs) {
  const AdapterConfig& config = adapter().config;
  int index = findMode(uint16_t(regs->ecx & 0x3FFF));
  uint8_t* block = blockAt(regs, 256);
  // The end marker is compared unmasked, because the mask above turns 0xFFFF into 0x3FFF, which
  // could be a mode number. The index test must stay first, as it guards the list access at the
  // end.
  if (index < 0 || !block || (regs->ecx & 0xFFFF) == kModeListEnd || !fitsInMemory(config.modes[size_t(index)])) {
    setAx(regs, kVbeFailed);  // unknown or not offered: the block stays as it was
    return;
  }
  const VbeModeSpec& mode = config.modes[size_t(index)];
  bool linear = config.version >= 0x0200;
  uint16_t attributes = 0x001B;  // supported, optional info present, colour, graphics
  // Bit 7 announces the linear frame buffer, which came with VBE 2.0; its address is filled in
  // further down under the same condition.
  if (linear) attributes |= 0x0080;
  std::memset(block, 0, 256);
  put16(block + 0x00, attributes);
  block[0x02] = 0x07;  // window A: present, readable, writable
  put16(block + 0x04, 64);
  put16(block + 0x06, 64);
  put16(block + 0x08, 0xA000);
  // Rows follow each other without padding, 1280 bytes for 640 pixels of 16 bits. visibleFrame565
  // reads the memory on that assumption.
  uint16_t pitch = uint16_t(mode.width * bytesPerPixel(mode));
  put16(block + 0x10, pitch);
  put16(block + 0x12, mode.width);
  put16(block + 0x14, mode.height);
  block[0x16] = 8;
  block[0x17] = 16;
  block[0x18] = 1;
  block[0x19] = mode.bitsPerPixel;
  block[0x1A] = 1;
  block[0x1B] = mode.bitsPerPixel <= 8 ? 4 : 6;  // packed pixel or direct colour
  uint64_t pages = modeBytes(mode) > 0 ? adapterMemoryBytes() / modeBytes(mode) : 1;
  // The field counts pages beyond the first. 4 MiB holds 13 whole pages of 640x480 at 8 bits, so
  // 12 is stored. The fit test above guarantees at least one page, so the subtraction cannot wrap.
  block[0x1D] = uint8_t(std::min<uint64_t>(pages - 1, 255));
  block[0x1E] = 1;
  if (mode.bitsPerPixel > 8) channelLayout(mode, block);
  if (linear) put32(block + 0x28, config.physicalBase);
  setAx(regs, kVbeSuccess);
}

void setVbeMode(RealModeRegisters* regs) {
  uint16_t request = uint16_t(regs->ebx & 0xFFFF);
  uint16_t number = request & 0x3FFF;
  // Bit 14 asks for the linear buffer and bit 15 for the memory to be kept: 0x4111 is mode 0x111,
  // linear, cleared.
  bool wantLinear = request & 0x4000;
  bool keepMemory = request & 0x8000;
  if (number < 0x100) {
    if (number == 0x03) {
      RealModeRegisters text{};
      // Bit 7 of AL is how the video BIOS is told to keep the screen, so the VBE flag is
      // translated to it.
      text.eax = keepMemory ? 0x0083 : 0x0003;
      videoBiosInterrupt(&text);
      setAx(regs, kVbeSuccess);
    } else {
      setAx(regs, kVbeFailed);
    }
    return;
  }
  Adapter& card = adapter();
  int index = findMode(number);
  // Everything is checked before anything changes, so a refused request leaves the current mode
  // and the picture alone.
  if (index < 0 || modeBytes(card.config.modes[size_t(index)]) > card.memory.size() ||
      (wantLinear && card.config.version < 0x0200)) {
    setAx(regs, kVbeFailed);
    return;
  }
  bool fromText = card.currentMode < 0;
  // Called while the card still counts as being in text mode, and not when switching from one
  // graphics mode to another.
  if (fromText) noteTextPageLeft();
  card.currentMode = index;
  if (!keepMemory) card.memory.clear();
  const VbeModeSpec& mode = card.config.modes[size_t(index)];
  displayModeChanged(true, mode.width, mode.height);
  setAx(regs, kVbeSuccess);
}

}  // namespace

AdapterConfig defaultAdapter() {
  // number, width, height, bits a pixel, red, green and blue bits.
  AdapterConfig config;
  // The ROM lists the modes in this order. The largest needs 1,572,864 bytes, so the default 4 MiB
  // holds them all.
  config.modes = {
      {0x100, 640, 400, 8, 0, 0, 0},    {0x101, 640, 480, 8, 0, 0, 0},    {0x103, 800, 600, 8, 0, 0, 0},
      {0x10D, 320, 200, 15, 5, 5, 5},   {0x10E, 320, 200, 16, 5, 6, 5},   {0x10F, 320, 200, 32, 8, 8, 8},
      {0x110, 640, 480, 15, 5, 5, 5},   {0x111, 640, 480, 16, 5, 6, 5},   {0x112, 640, 480, 32, 8, 8, 8},
      {0x113, 800, 600, 15, 5, 5, 5},   {0x114, 800, 600, 16, 5, 6, 5},   {0x105, 1024, 768, 8, 0, 0, 0},
      {0x116, 1024, 768, 15, 5, 5, 5},  {0x117, 1024, 768, 16, 5, 6, 5},  {0x130, 320, 240, 8, 0, 0, 0},
      {0x131, 320, 240, 15, 5, 5, 5},   {0x132, 320, 240, 16, 5, 6, 5},   {0x133, 640, 400, 15, 5, 5, 5},
      {0x134, 640, 400, 16, 5, 6, 5},
  };
  return config;
}

void configureAdapter(const AdapterConfig& config) {
  // resetMachine passes in the installed configuration itself, so the limits are applied to a
  // copy.
  AdapterConfig copy = config;
  if (copy.modes.size() > kMaxAdapterModes) copy.modes.resize(kMaxAdapterModes);
  copy.memoryUnits = std::min(copy.memoryUnits, kMaxMemoryUnits);
  Adapter& card = adapter();
  // Remembered now because the index is cleared below; by the time the BIOS call at the end runs,
  // textMode can no longer see that graphics was on and would not report the change.
  bool wasGraphics = card.currentMode >= 0;
  // Stored before writeRom: if this is the first touch of the machine, writeRom sets off
  // resetMachine, which enters this function again with the configuration found here.
  card.config = copy;
  card.currentMode = -1;
  // Must precede writeRom, whose mode list depends on the new size.
  card.memory.assign(size_t(copy.memoryUnits) * 65536);
  writeRom();
  if (wasGraphics) displayModeChanged(false, 0, 0);
  RealModeRegisters text{};
  text.eax = 0x0003;
  videoBiosInterrupt(&text);
}

const AdapterConfig& adapterConfig() { return adapter().config; }

// Checks the depth only, not the size or the number, and leaves *out alone on failure. 24 and 32
// bits get the same channels and differ only in bytes per pixel.
bool vbeModeOfDepth(uint16_t number, uint16_t width, uint16_t height, int depth, VbeModeSpec* out) {
  VbeModeSpec spec{number, width, height, uint8_t(depth), 0, 0, 0};
  switch (depth) {
    case 8:
      break;
    case 15:
      spec.redBits = 5, spec.greenBits = 5, spec.blueBits = 5;
      break;
    case 16:
      spec.redBits = 5, spec.greenBits = 6, spec.blueBits = 5;
      break;
    case 24:
    case 32:
      spec.redBits = 8, spec.greenBits = 8, spec.blueBits = 8;
      break;
    default:
      return false;
  }
  *out = spec;
  return true;
}

void vbeInterrupt(RealModeRegisters* regs) {
  // The first access installs the card, so its memory and ROM exist before a function looks at
  // them.
  conventionalMemory();
  switch (regs->eax & 0xFFFF) {
    case 0x4F00:
      controllerInfo(regs);
      break;
    case 0x4F01:
      modeInfo(regs);
      break;
    case 0x4F02:
      setVbeMode(regs);
      break;
    case 0x4F03: {
      const VbeModeSpec* mode = currentVbeMode();
      regs->ebx = (regs->ebx & 0xFFFF0000u) | (mode ? mode->number : 0x0003);
      setAx(regs, kVbeSuccess);
      break;
    }
    default:
      setAx(regs, kVbeFailed);
      break;
  }
}

uint8_t* adapterMemory() {
  conventionalMemory();
  return adapter().memory.data();
}

uint32_t adapterMemoryBytes() {
  conventionalMemory();
  return uint32_t(adapter().memory.size());
}

// The pointer leads into the installed mode list, so it must not be kept across configureAdapter.
const VbeModeSpec* currentVbeMode() {
  conventionalMemory();
  const Adapter& card = adapter();
  return card.currentMode < 0 ? nullptr : &card.config.modes[size_t(card.currentMode)];
}

// Drops only the index and keeps the frame memory; textMode, its caller, sets the BIOS data and
// tells the display.
void leaveVbeMode() { adapter().currentMode = -1; }

// In a 16-bit mode the result is the card's live memory; otherwise it is a converted copy that the
// next call overwrites. In text mode width and height are not written.
const uint16_t* visibleFrame565(int* width, int* height) {
  const VbeModeSpec* mode = currentVbeMode();
  if (!mode) return nullptr;
  *width = mode->width;
  *height = mode->height;
  const uint8_t* memory = adapterMemory();
  size_t pixels = size_t(mode->width) * mode->height;
  if (mode->bitsPerPixel == 16) return reinterpret_cast<const uint16_t*>(memory);
  static std::vector<uint16_t> out;  // frame buffer of a mode that is not RGB565
  out.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    uint16_t pixel = 0;
    switch (mode->bitsPerPixel) {
      case 8: {  // no DAC on this card: a fixed 3:3:2 palette
        uint8_t v = memory[i];
        // Each field is stretched to full range, multiplying before dividing: 0xFF gives 31, 63
        // and 31, which is 0xFFFF, and 0xE0 gives pure red, 0xF800.
        pixel = uint16_t((v >> 5) * 31 / 7 << 11 | ((v >> 2) & 7) * 63 / 7 << 5 | (v & 3) * 31 / 3);
        break;
      }
      case 15: {
        uint16_t v = uint16_t(memory[i * 2] | memory[i * 2 + 1] << 8);
        // Red and green move up one bit, and green's top bit (bit 9) is repeated as its new lowest
        // bit, so white 0x7FFF becomes 0xFFFF rather than 0xFFDF.
        pixel = uint16_t((v & 0x7FE0) << 1 | (v & 0x0200) >> 4 | (v & 0x1F));
        break;
      }
      default: {
        // Steps by 3 or 4 bytes. They are stored blue, green, red, and a fourth byte is ignored.
        size_t step = mode->bitsPerPixel / 8;
        const uint8_t* p = memory + i * step;
        pixel = uint16_t((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
        break;
      }
    }
    out[i] = pixel;
  }
  return out.data();
}

}  // namespace machine
