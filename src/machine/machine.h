// Inside the virtual PC: what its parts tell each other. The demo never
// includes this; the host core and the tests do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace platform {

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
uint8_t lastScanCode();     // what port 0x60 shows

// ---- Clock (clock.cpp).
void useVirtualClock(bool on);
uint64_t programStartMonotonicNanoseconds();  // the real clock's zero on CLOCK_MONOTONIC
void startTimerThread();  // real clock only
void stopTimerThread();
// Retrace timing in nanoseconds of the clock, from the display's refresh.
void setRefreshRate(double hertz);
uint64_t refreshPeriodNanoseconds();
void sampleRetrace(uint64_t nowMicros);  // idle() woke up at this time
uint64_t blankNanoseconds();
// Resets the virtual clock to 0 and forgets the timer (tests).
void resetClock();

// ---- Audio output (audio_output.cpp).
// One millisecond of the silent output: called from the timer thread (real
// clock) or idle (virtual clock).
void silentAudioMillisecond();
bool silentAudioOpen();
void releaseAudioDevice();  // exit: the device and its library let go

// ---- Screen timing (screen_sync.cpp): what --sync=screen learns from
// the host's own frames. A status query; returns how far ahead of the
// heard sound the screen is (microseconds, the running figure).
uint64_t noteStatusQuery(uint64_t nowMicros);
void noteFramePresented();
void noteFrameShown(uint64_t atMicros);
bool frameShowPending();
uint64_t screenTimeOverallMicros();  // the whole run's figure (capture)
// The presenter put a frame in the frame buffer: the display shows it now (host.cpp).
void showPresentedFrame();

// ---- Display and capture bookkeeping (host.cpp).
DisplayBackend* activeDisplay();
CaptureSink* activeCapture();
// Installs back-ends as startHost would (tests); null removes them.
void useDisplay(std::unique_ptr<DisplayBackend> display, bool terminal);
void useCapture(std::unique_ptr<CaptureSink> capture);
// The adapter's visible picture as RGB565 of the mode's size; null in text mode.
const uint16_t* visibleFrame565(int* width, int* height);
void displayModeChanged(bool graphics, int width, int height);
// Housekeeping at each millisecond of the clock (main thread).
void hostHousekeeping(uint64_t nowMicros);

// ---- Terminal (text_mirror.cpp).
void startTerminal();        // raw mode when stdin is a terminal, mirror when stdout is one
void restoreTerminal();      // async-signal-safe part included
void pollTerminalInput();    // bytes from the terminal -> keyboard model
bool terminalInputActive();  // key presses can come from the terminal
void feedTerminalBytes(const uint8_t* bytes, size_t count);
// How much of the bytes can be fed now: all but an unfinished key sequence at the end.
size_t completeTerminalInput(const std::string& bytes);
void refreshTextMirror(bool force);
bool textMirrorActive();
void suspendTextMirror(bool suspended);  // a terminal display draws graphics
void noteTextPageLeft();     // switch to graphics mode: dump the page when not a terminal
void finishTextPage();       // exit: dump or park the cursor below the page
// Rows of the text page as plain UTF-8 text, trailing blanks and empty rows dropped.
std::string textPagePlain();
// UTF-8 of a code page 437 character.
const char* cp437Utf8(uint8_t code);

// ---- Frame log (frame_log.cpp).
bool openFrameLog(const std::string& path, std::string* message);
void closeFrameLog();
std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source);

// ---- Data directory (host.cpp): the directory to work in; current when it
// holds one of the show's files or no candidate does.
std::string chooseDataDirectory(const std::string& current, const std::vector<std::string>& candidates);

}  // namespace platform
