// Inside the virtual PC: what its parts tell each other, and what its hosts
// may call on it. The demo never includes this; the hosts and the tests do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/host_services.h"
#include "machine/platform.h"

namespace machine {

// ---- Layout of conventional memory.
constexpr uint32_t kBiosVideoMode = 0x449;      // byte: current video mode
constexpr uint32_t kBiosTextColumns = 0x44A;    // word: columns on screen
constexpr uint32_t kBiosPageBytes = 0x44C;      // word: bytes of one text page
constexpr uint32_t kBiosCursorTable = 0x450;    // 8 x (column, row)
constexpr uint32_t kBiosCursorShape = 0x460;    // word: end line, start line
constexpr uint32_t kBiosActivePage = 0x462;     // byte
constexpr uint32_t kDosFreeStart = 0x20000;     // conventional blocks are handed out from here
constexpr uint32_t kDosFreeEnd = 0xA0000;       // up to the video memory window
constexpr uint32_t kVideoRomAddress = 0xC0000;  // the adapter's strings and mode list live here
constexpr int kTextColumns = 80;
constexpr int kTextRowsDefault = 25;

// Puts conventional memory back to its power-on state: BIOS data, an empty
// text page, the adapter's ROM data, no DOS blocks handed out.
void resetMachine();

// ---- Video BIOS (video_bios.cpp).
void videoBiosInterrupt(RealModeRegisters* regs);
bool inGraphicsMode();
// The program's stdout text as DOS would show it: teletype at the cursor.
void teletypeText(const char* text, uint8_t attribute);

// ---- Keyboard (keyboard.cpp).
void keyboardInterrupt(RealModeRegisters* regs);
void resetKeyboard();
// Turns a pending SIGINT into an Esc press; safe to call often.
void takePendingSignals();
void noteInterruptSignal();  // from the signal handler: async-signal-safe
bool interruptSignalPending();
uint8_t lastScanCode();  // what port 0x60 shows
// A write to the keyboard controller's ports 0x60 and 0x64 (ports.cpp).
void keyboardControllerWrite(uint16_t port, uint8_t value);

// ---- Clock (clock.cpp).
void useVirtualClock(bool on);
uint64_t programStartMonotonicNanoseconds();  // the real clock's zero on CLOCK_MONOTONIC
// The real clock's millisecond service (timer calls, silent output), paid
// from the monotonic clock whenever the program looks at the machine.
void startTimerService();  // real clock only
void stopTimerService();
// Mid-run change of clock, time carried over: to the virtual clock at the
// last whole millisecond, to the real clock from the virtual time reached.
// Not inside lockAudio.
void switchClock(bool toVirtual);
// Real clock: time stands still while held (no timer calls, no silent
// sound, the blank frozen); idle() then wakes every 10 ms for the host's
// housekeeping at the held time. Released, the clock goes on from there.
void holdClock(bool hold);
bool clockHeld();
// The virtual clock set to a time (a show played again from its start).
void setVirtualTime(uint64_t micros);
// Monotonic time since program start, whatever the clock was moved to.
uint64_t programMicroseconds();
// Real clock: makes the timer calls owed until now.
void payTimerCalls();
// How many times a tick function was started (a section's start installs
// it again: the host names the show's stages from this).
uint32_t timerStarts();
// Retrace timing in nanoseconds of the clock, from the display's refresh.
void setRefreshRate(double hertz);
uint64_t refreshPeriodNanoseconds();
void sampleRetrace(uint64_t nowMicros);  // idle() woke up at this time
// Port 0x3DA, the input status register: bit 3 in the vertical retrace (ports.cpp).
uint8_t inputStatusPort();
uint64_t blankNanoseconds();
// The waiting loop looked at the keyboard (the buffer, port 0x60): with
// nothing else looked at, idle() may sleep until a key comes.
void noteKeysPolled();
// Resets the virtual clock to 0 and forgets the timer (tests).
void resetClock();

// ---- Clock: microseconds since program start.
uint64_t hostMicroseconds();
bool virtualClock();

// ---- Keyboard model, fed by every key source of the host.
void keyPressed(uint8_t scanCode, uint8_t ascii);
void keyReleased(uint8_t scanCode);
void pressEscape();  // window close request, SIGINT: Esc pressed and released

// ---- Audio devices. A host that can play sound gives the machine one of
// these (makeAudioBackend); without one the silent output keeps time.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void list(AudioDeviceList* out) = 0;
  virtual bool open(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) = 0;
  virtual uint64_t framesHeard() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void close() = 0;
  // A device that holds much it has not played yet (the page's scheduled
  // blocks) can stop at once: it drops them, gives them back oldest first
  // and counts them as never handed over, and says true. Others play out
  // their short buffer.
  virtual bool takeBackUnplayed(std::vector<int16_t>* frames) {
    (void)frames;
    return false;
  }
};

// ---- Files (files.cpp): the name the demo opens is found at path.
void placeFile(const std::string& name, const std::string& path);

// ---- Audio output (audio_output.cpp).
// One millisecond of the silent output: called as the real clock's
// milliseconds are paid, or from idle (virtual clock).
void silentAudioMillisecond();
bool silentAudioOpen();
// Milliseconds the silent output has rendered: each has its own share of
// frames, so a show played again from its start is given the same count.
uint64_t silentAudioMilliseconds();
void setSilentAudioMilliseconds(uint64_t milliseconds);
void releaseAudioDevice();  // exit: the device and its library let go
// The player's hold on the device's sound: holdAudio fades it out to
// silence (musicOnClock: the music is then mixed in step with the virtual
// clock, unheard); releaseAudio fades the music back in from the next
// sample. The gain (0 to 1) is the player's volume on the device only.
// Music a device gave back at the hold is played (or passed on the clock)
// before any new; forgetHeldMusic drops it, as the show starts over.
void holdAudio(bool musicOnClock);
void releaseAudio();
void forgetHeldMusic();
// The music frame a count of the device's frames heard stands for (the
// page tells it beside its own count).
uint64_t audioMusicAt(uint64_t deviceFrames);
void setAudioGain(double gain);
// What the output without a device names as its listener ("no sound", or
// a recording that takes the mix).
void nameSilentOutput(const std::string& name);

}  // namespace machine
