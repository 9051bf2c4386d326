// Video mode discovery through the VESA BIOS Extensions 2.0 of the card:
// controller and mode information in conventional-memory blocks, the mode
// set with its linear frame buffer, and the colour text mode.
#pragma once

#include <cstdint>

// Byte offsets of the fields the demo reads (published VBE 2.0 layout).
constexpr uint32_t kVbeInfoBytes = 512;
constexpr uint32_t kModeInfoBytes = 256;
constexpr uint32_t kVbeSignature = 0x00;
constexpr uint32_t kVbeVersion = 0x04;
constexpr uint32_t kOemStringPtr = 0x06;
constexpr uint32_t kVideoModePtr = 0x0E;
constexpr uint32_t kTotalMemory = 0x12;
constexpr uint32_t kOemVendorNamePtr = 0x16;
constexpr uint32_t kOemProductNamePtr = 0x1A;
constexpr uint32_t kOemProductRevPtr = 0x1E;
constexpr uint32_t kXResolution = 0x12;
constexpr uint32_t kYResolution = 0x14;
constexpr uint32_t kModeBitsPerPixel = 0x19;
constexpr uint32_t kRedMaskSize = 0x1F;
constexpr uint32_t kGreenMaskSize = 0x21;
constexpr uint32_t kBlueMaskSize = 0x23;
constexpr uint32_t kPhysBasePtr = 0x28;
constexpr uint16_t kModeListEnd = 0xFFFF;

extern uint16_t chosenMode;
extern uint8_t* frameBuffer;       // mapped linear frame buffer; null until setMode
extern uint32_t frameBufferBytes;  // how much of it is mapped

// The two blocks as the program reads them (flat addresses segment * 16);
// null when the conventional memory could not be had.
uint8_t* controllerBlock();
uint8_t* modeBlock();

// Little-endian field reads of a block; 0 for a missing block.
uint16_t blockWord(const uint8_t* block, uint32_t offset);
uint32_t blockDword(const uint8_t* block, uint32_t offset);

// Controller fields after queryControllerInfo (pointers already flat).
uint16_t vbeVersion();
uint16_t vbeTotalMemory();
// The controller name, or "" when its pointer leads nowhere readable.
const char* vbeOemString();

void queryControllerInfo();
// The "vga" line of the start-up log: name, whole megabytes, VBE version.
void printControllerReport();
int queryModeInfo(uint16_t mode);
int findMode(uint16_t width, uint16_t height, uint16_t bitsPerPixel);
int findModeByChannels(uint16_t width, uint16_t height, uint8_t redBits, uint8_t greenBits, uint8_t blueBits);
void setMode(uint16_t mode);
void setTextMode();
