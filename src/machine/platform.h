// The virtual PC as the demo sees it: conventional memory, DPMI, the BIOS,
// the keyboard, two I/O ports, the timer service and the audio output.
// The demo talks to the machine only through these operations; which host
// stands behind them (window, terminal, headless, real or virtual clock)
// it cannot tell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// ---- Conventional memory: 1 MiB, flat address = segment * 16 + offset.
constexpr uint32_t kConventionalBytes = 0x100000;
constexpr uint32_t kTextPageAddress = 0xB8000;  // 80 x rows cells of char | attr << 8
constexpr uint32_t kBiosTextRows = 0x484;       // byte: rows on screen - 1
constexpr uint32_t kBiosTickCount = 0x46C;      // dword: 18.2 Hz timer ticks

uint8_t* conventionalMemory();
// Pointer for a flat conventional address, or nullptr when addr + size runs
// past the first megabyte (a bad far pointer must not be followed).
uint8_t* flatPointer(uint32_t addr, uint32_t size = 1);

// ---- DPMI services.
// Register block of DPMI function 0x0300 (simulate real-mode interrupt).
struct RealModeRegisters {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
// Allocates paragraphs * 16 bytes of conventional memory (zeroed) and gives
// its real-mode segment. False when the block does not fit.
bool allocateDosMemory(uint16_t paragraphs, uint16_t* segment);
// Runs a real-mode interrupt with the given registers; results come back in
// them. int 0x10 is the video BIOS: AX=0003 text mode, AH=02/03 set/read the
// cursor (BH page, DH row, DL column), AH=06 scroll up (AL lines, BH blank
// attribute, CH/CL top-left, DH/DL bottom-right), AX=4F00/4F01/4F02 VBE.
// int 0x15 AH=86: wait CX:DX microseconds. int 0x16 AH=00/01: keyboard.
void simulateRealModeInterrupt(uint8_t number, RealModeRegisters* regs);
// Maps a physical range into our address space; nullptr when nothing is there.
uint8_t* mapPhysicalAddress(uint32_t physical, uint32_t size);

// ---- BIOS conveniences (the same services as the interrupts above).
void setTextMode();                              // int 0x10 AX=0003
void setCursor(uint8_t column, uint8_t row);     // int 0x10 AH=02, page 0
void readCursor(uint8_t* column, uint8_t* row);  // int 0x10 AH=03, page 0
void scrollTextUp();                             // one row, whole page, blank attribute 0x07
uint8_t textRows();                              // BIOS data 0x484 + 1
uint32_t biosTickCount();                        // BIOS data 0x46C
void biosWait(uint32_t microseconds);            // int 0x15 AH=86, blocking
bool keyWaiting();                               // int 0x16 AH=01
uint16_t readKey();                              // int 0x16 AH=00: scan << 8 | ascii

// ---- I/O ports: 0x60 (last scan code, Esc pressed 0x01, released 0x81),
// 0x3DA (bit 3: vertical retrace in progress). Others read 0xFF.
uint8_t inPort(uint16_t port);
// Port writes. The keyboard controller's command 0xD2 on port 0x64 puts the
// next byte written to port 0x60 into its output buffer as if the keyboard
// had sent it: the way to replace the latched scan code. Other writes are
// ignored.
void outPort(uint16_t port, uint8_t value);

// One turn of a polling loop. Real clock: blocks until the loop can see a
// change (the blank flips when it polls 0x3DA, the BIOS tick count moves
// when it reads that, the tick awaitTicks named, else the next millisecond
// tick), so a wait burns no CPU. Virtual clock: moves time on by one
// millisecond. Either way the host does its housekeeping here (window events,
// showing the frame buffer when a display refresh is due).
void idle();

// ---- Timer service: calls the function once per millisecond of the clock,
// catching up when late, so the count of calls equals the milliseconds.
// Real clock: paid from the monotonic clock when the program looks at the
// machine. Virtual clock: inside idle() and the waits.
using TickFunction = void (*)();
void startTimer(TickFunction function);
void stopTimer();
// A loop waiting for the timer says which of its calls it waits for, this
// many from now: until then idle() sleeps through the calls (still made,
// on time, before the loop looks) instead of waking at each.
void awaitTicks(uint32_t calls);

// ---- Audio output: a pull model. The host asks for interleaved stereo
// 16-bit frames. With a device: from the device's thread. Without one
// (none present, --no-audio, --headless): in step with the clock, so music
// keeps time silently; on the virtual clock deterministically.
using AudioRender = void (*)(int16_t* stereoFrames, int frameCount, void* user);
constexpr int kMaxAudioDevices = 16;
struct AudioDeviceList {
  int count;
  char names[kMaxAudioDevices][64];
};
struct AudioOutputInfo {
  char name[64];  // device name as the host knows it; "no sound" without one
  int rate;       // frames per second actually used
  bool device;    // a real device plays the sound
};
void listAudioDevices(AudioDeviceList* list);  // count 0 when there are none
// deviceIndex -1: the default device; below -1: none (no sound chosen).
// Falls back to the clock-driven silent output when the device cannot be
// opened. Rendering starts at once.
void openAudio(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened);
// Frames the listener has heard so far: handed to the device minus what is
// still queued in it. Without a device: frames rendered, which follow the clock.
uint64_t audioFramesHeard();
void lockAudio();  // no render call runs between lock and unlock
void unlockAudio();
void closeAudio();
// The mixer's settings the card was set up with: stereo separation in
// percent, resampling 0 nearest, 1 linear, 2 spline; -1 where the mixer
// keeps its own.
struct MixSettings {
  int stereoPercent;
  int interpolation;
};
MixSettings mixSettings();

// ---- Files. The demo opens its files by plain name in the current
// directory, as on DOS; the machine may hold one of them elsewhere (the
// installed data, when the current folder has only some of them). The
// path to open for a name; the name itself when it is not held elsewhere.
const char* filePath(const char* name);

// ---- DOS: the program's standard output (exit lines, panic message) and
// its end. Where the output goes (the text page, a pipe) and what ending
// means (terminal restored, window and audio closed) is the host's.
void writeStandardOutput(const char* text);
[[noreturn]] void exitProgram(int code);

// ---- The presenter's word: the picture it has just put on the screen,
// and where the music is (the frame log, the display, a recording).
void notePresent(const uint16_t* source, int32_t position, int32_t row);

// True when no one can press a key (headless run, capture): a show that
// waits for music that has ended would wait forever.
bool unattended();
// Whether a key press can come at all: a window or a terminal to type in.
// Without one, a wait for a key would never end.
bool keyCanCome();

}  // namespace machine
