// The virtual VBE video card: its ROM data (OEM strings, mode list) in the
// video BIOS area of conventional memory, its mode information and its
// linear frame buffer at a physical address. Tests build the cards they
// need with configureAdapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/platform.h"

namespace machine {

// One mode of the card: its number, size and pixel layout.
struct VbeModeSpec {
  uint16_t number;
  uint16_t width, height;
  uint8_t bitsPerPixel;
  uint8_t redBits, greenBits, blueBits;
};

struct AdapterConfig {
  std::vector<VbeModeSpec> modes;  // in list order
  uint16_t version = 0x0200;       // BCD: 0x0200 = 2.0, 0x0102 = 1.2
  uint16_t memoryUnits = 64;       // TotalMemory, 64 KiB units
  std::string oemString = "Kavro Virtual SVGA";
  std::string vendorName = "Kavro";
  std::string productName = "VPC-2 VBE Adapter";
  std::string productRevision = "1.0";
  uint32_t physicalBase = 0xE0000000;
};

constexpr uint16_t kModeListEnd = 0xFFFF;
constexpr uint16_t kVbeSuccess = 0x004F;
constexpr uint16_t kVbeFailed = 0x014F;
constexpr size_t kMaxAdapterModes = 200;

// The card a PC of the time would have: 4 MiB, VBE 2.0, the standard mode
// numbers plus vendor numbers for 320x240 and 640x400.
AdapterConfig defaultAdapter();
// Installs a card: ROM data rewritten, frame buffer of the card's memory,
// text mode. Modes beyond kMaxAdapterModes are dropped.
void configureAdapter(const AdapterConfig& config);
const AdapterConfig& adapterConfig();

// A mode of a depth the card has (8, 15, 16, 24 or 32 bits a pixel), its
// colour masks those of the depth; false for another depth.
bool vbeModeOfDepth(uint16_t number, uint16_t width, uint16_t height, int depth, VbeModeSpec* out);

// VBE functions on a register block (AX = 0x4F00 / 0x4F01 / 0x4F02).
void vbeInterrupt(RealModeRegisters* regs);

// The card's memory as the host sees it.
uint8_t* adapterMemory();
uint32_t adapterMemoryBytes();
// Set mode (graphics), or null in text mode.
const VbeModeSpec* currentVbeMode();
// Back to text: the mode is forgotten (the video BIOS calls this).
void leaveVbeMode();
// The visible picture as RGB565 of the mode's size, whatever the mode's
// pixel layout; null in text mode.
const uint16_t* visibleFrame565(int* width, int* height);

}  // namespace machine
