// Stand-in until the virtual PC lands.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host.h"

namespace platform {

// Starts as zeros and is not resized below, so pointers handed out into it stay valid.
static std::vector<uint8_t> memory(kConventionalBytes);

uint8_t* conventionalMemory() { return memory.data(); }
uint8_t* flatPointer(uint32_t addr, uint32_t size) {
  // The sum is taken in 64 bits, so an addr near the top of the 32-bit range cannot wrap round and
  // pass. A range ending exactly at kConventionalBytes is accepted; one byte more gives null.
  return (uint64_t(addr) + size <= kConventionalBytes) ? memory.data() + addr : nullptr;
}
bool allocateDosMemory(uint16_t, uint16_t*) { return false; }
void simulateRealModeInterrupt(uint8_t, RealModeRegisters*) {}
uint8_t* mapPhysicalAddress(uint32_t, uint32_t) { return nullptr; }
void setTextMode() {}
void setCursor(uint8_t, uint8_t) {}
void readCursor(uint8_t* column, uint8_t* row) { *column = 0; *row = 0; }
void scrollTextUp() {}
uint8_t textRows() { return 25; }
uint32_t biosTickCount() { return 0; }
void biosWait(uint32_t) {}
bool keyWaiting() { return false; }
uint16_t readKey() { return 0; }
uint8_t inPort(uint16_t) { return 0xFF; }
void idle() {}
void startTimer(TickFunction) {}
void stopTimer() {}
void listAudioDevices(AudioDeviceList* list) { list->count = 0; }
// Echoes the caller's rate back and drops the render callback, so nothing here ever calls it.
void openAudio(int, int rate, AudioRender, void*, AudioOutputInfo* opened) { *opened = {"no sound", rate, false}; }
uint64_t audioFramesHeard() { return 0; }
void lockAudio() {}
void unlockAudio() {}
void closeAudio() {}
void writeStandardOutput(const char* text) { std::fputs(text, stdout); }
void notePresent(const uint16_t*, int32_t, int32_t) {}
bool unattended() { return true; }
// std::exit does not unwind the stack: locals of the callers are not destroyed, static objects
// are.
void exitProgram(int code) { std::fflush(stdout); std::exit(code); }

HostOptions& hostOptions() { static HostOptions options; return options; }
int parseHostOptions(int&, char**, HostOptions*) { return -1; }
// -1 tells main to carry on; a code of 0 or more would end the program.
int startHost(int&, char**) { return -1; }
uint64_t hostMicroseconds() { return 0; }
bool virtualClock() { return true; }
void keyPressed(uint8_t, uint8_t) {}
void keyReleased(uint8_t) {}
void pressEscape() {}
std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions&, std::string*) { return nullptr; }
bool writePng565(const std::string&, const uint16_t*, int, int, int) { return false; }
// FNV-1a: each byte is XORed in before the multiply, and the product wraps at 64 bits. Empty input
// returns the starting value.
uint64_t fnv1a64(const void* data, size_t bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

}  // namespace platform

namespace platform {
std::unique_ptr<CaptureSink> makeCapture(const HostOptions&, std::string*) { return nullptr; }
bool terminalIsInteractive() { return false; }
}  // namespace platform
