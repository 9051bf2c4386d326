// Conventional memory, the DPMI services and the real-mode interrupt
// dispatch of the virtual PC.
#include <cstring>

#include "machine/machine.h"
#include "machine/vbe_adapter.h"
#include "machine/zeroed_memory.h"

namespace machine {

namespace {

ZeroedMemory& memoryBlock() {
  static ZeroedMemory memory(kConventionalBytes);
  return memory;
}
uint8_t* storage() { return memoryBlock().data(); }
void clearStorage() { memoryBlock().clear(); }

bool machineReady = false;
uint32_t nextFreeParagraph = kDosFreeStart >> 4;

void put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

}  // namespace

uint8_t* conventionalMemory() {
  // The flag is set before the reset because resetMachine comes back here through
  // configureAdapter, writeRom and flatPointer; set afterwards, the first access would recurse
  // without end.
  if (!machineReady) {
    machineReady = true;
    resetMachine();
  }
  return storage();
}

uint8_t* flatPointer(uint32_t addr, uint32_t size) {
  // The sum is taken in 64 bits: in 32 bits, address 0xFFFFFFFF with size 1 would wrap to 0 and
  // pass the test.
  if (uint64_t(addr) + size > kConventionalBytes) return nullptr;
  return conventionalMemory() + addr;
}

void resetMachine() {
  machineReady = true;
  uint8_t* memory = storage();
  // Clearing comes first, since the BIOS data and the video ROM written below lie in this same
  // block. The card keeps its present configuration and is only installed again.
  clearStorage();
  nextFreeParagraph = kDosFreeStart >> 4;
  put16(memory + kBiosTextColumns, kTextColumns);
  put16(memory + kBiosPageBytes, kTextColumns * kTextRowsDefault * 2);
  put16(memory + kBiosCursorShape, 0x0607);
  memory[kBiosTextRows] = kTextRowsDefault - 1;
  resetKeyboard();
  // A fresh card: ROM data written, text mode 3 with an empty page.
  configureAdapter(adapterConfig());
}

// Hands out blocks in rising order from one free mark; only resetMachine moves the mark back. A
// refused request leaves both the mark and *segment untouched.
bool allocateDosMemory(uint16_t paragraphs, uint16_t* segment) {
  conventionalMemory();
  if (paragraphs == 0 || !segment) return false;
  uint32_t end = nextFreeParagraph + paragraphs;
  if (end > (kDosFreeEnd >> 4)) return false;
  *segment = uint16_t(nextFreeParagraph);
  std::memset(storage() + nextFreeParagraph * 16, 0, size_t(paragraphs) * 16);
  nextFreeParagraph = end;
  return true;
}

void simulateRealModeInterrupt(uint8_t number, RealModeRegisters* regs) {
  if (!regs) return;
  conventionalMemory();
  switch (number) {
    case 0x10:
      videoBiosInterrupt(regs);
      break;
    case 0x15:
      if (((regs->eax >> 8) & 0xFF) == 0x86) {
        // CX holds the high word: CX=0x000F, DX=0x4240 gives 0x000F4240, a wait of 1,000,000
        // microseconds.
        biosWait((uint32_t(regs->ecx & 0xFFFF) << 16) | (regs->edx & 0xFFFF));
        regs->eax &= ~0xFF00u;
        regs->flags &= ~1u;  // carry clear: the wait is done
      } else {
        regs->eax = (regs->eax & ~0xFF00u) | 0x8600u;  // function not supported
        regs->flags |= 1u;
      }
      break;
    case 0x16:
      keyboardInterrupt(regs);
      break;
    case 0x1A:
      if (((regs->eax >> 8) & 0xFF) == 0x00) {  // read the tick count
        uint32_t ticks = biosTickCount();
        // The count is split as CX high word, DX low word, and AL, the midnight flag, reads 0.
        regs->ecx = (regs->ecx & ~0xFFFFu) | (ticks >> 16);
        regs->edx = (regs->edx & ~0xFFFFu) | (ticks & 0xFFFF);
        regs->eax &= ~0xFFu;
      }
      break;
    default:
      break;  // nothing answers: registers unchanged
  }
}

uint8_t* mapPhysicalAddress(uint32_t physical, uint32_t size) {
  conventionalMemory();
  const AdapterConfig& card = adapterConfig();
  uint64_t base = card.physicalBase;
  uint64_t bytes = adapterMemoryBytes();
  // With the default card the range is 0xE0000000 up to 0xE0400000; the 64-bit sums keep a range
  // near 4 GiB from wrapping.
  if (physical < base || uint64_t(physical) + size > base + bytes) return nullptr;
  return adapterMemory() + (physical - base);
}

}  // namespace machine
