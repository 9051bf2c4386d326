// The host side of the virtual PC: options, clocks and the back-ends that
// show the machine's screen and play its sound. Nothing in the demo layer
// includes this file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/platform.h"

namespace platform {

enum class DisplayChoice { kAuto, kWindow, kTerminal, kNone };

struct VbeModeSpec {
  uint16_t number;
  uint16_t width, height;
  uint8_t bitsPerPixel;
  uint8_t redBits, greenBits, blueBits;
};

struct HostOptions {
  bool headless = false;  // virtual clock, no window, no audio device
  DisplayChoice display = DisplayChoice::kAuto;
  bool fullscreen = false;
  int scale = 0;  // 0: choose from the screen
  bool noAudio = false;
  std::string frameLog;
  std::string capture;
  std::vector<std::pair<uint32_t, std::string>> snapshots;  // show ms, PNG path
  std::vector<VbeModeSpec> vbeModes;  // empty: the default card
  uint16_t vbeVersion = 0x0200;
  bool vbeModesGiven = false;   // --vbe-modes seen (an empty list is a card without modes)
  uint16_t vbeMemoryUnits = 0;  // --vbe-memory: 64 KiB units; 0: the default card's
};

HostOptions& hostOptions();

// Exit codes, one per kind of ending (--help, the README and the manual list them).
constexpr int kExitShowEnded = 0;    // the show ran to its end; also --help, --version
constexpr int kExitShowStopped = 1;  // the demo stopped: its error line on the log, or Esc
constexpr int kExitRefused = 2;      // refused before the show: a bad option or a choice that cannot work
constexpr int kExitOutputFailed = 3; // the show ran, but a recording or snapshot could not be written

// Parses and removes the host options (all start with "--") from argv.
// Returns -1 to go on, or an exit code (0 after --help/--version, 2 after a
// bad option, its one-line message already on standard error).
int parseHostOptions(int& argc, char** argv, HostOptions* out);

// Parse, configure the machine and choose the back-ends; changes into the
// data directory when none of the show's files is here. Returns -1 to go
// on, or an exit code.
int startHost(int& argc, char** argv);

// ---- Clock: microseconds since program start.
uint64_t hostMicroseconds();
bool virtualClock();

// ---- Keyboard model, fed by every key source.
void keyPressed(uint8_t scanCode, uint8_t ascii);
void keyReleased(uint8_t scanCode);
void pressEscape();  // window close request, SIGINT: Esc pressed and released

// ---- Display back-ends. The machine opens one at a graphics mode set and
// closes it when text mode returns; refresh() runs at each emulated
// vertical retrace with the adapter's visible frame buffer (RGB565, rows
// width * 2 bytes apart).
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual bool open(int width, int height) = 0;
  virtual void close() = 0;
  virtual void refresh(const uint16_t* frame, int width, int height) = 0;
  virtual void pumpEvents() = 0;  // keys -> keyPressed/keyReleased
  virtual double refreshRate() const { return 60.0; }
};

// Null when no display server can be reached (message says why).
std::unique_ptr<DisplayBackend> makeWindowDisplay(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions& options, std::string* message);

// ---- Audio back-ends.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void list(AudioDeviceList* out) = 0;
  virtual bool open(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) = 0;
  virtual uint64_t framesHeard() = 0;
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual void close() = 0;
};

// An SDL2 audio device; null when SDL has no audio.
std::unique_ptr<AudioBackend> makeSdlAudio(std::string* message);

// ---- Recording (--capture): frames sampled at 60 per second of show time
// from the adapter's visible frame buffer, and the audio exactly as mixed.
// Runs on the virtual clock only. The machine calls videoFrame() at every
// 1/60 s of virtual time (black frames of the mode's size while in text
// mode) and audio() with every block the silent output renders.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void videoFrame(const uint16_t* frame, int width, int height) = 0;
  virtual void audio(const int16_t* stereoFrames, int frameCount, int rate) = 0;
  // Closes the recording; false (message on standard error) when it failed.
  virtual bool finish() = 0;
};
// Null (message says why) when the recording cannot be started, for
// instance without ffmpeg.
std::unique_ptr<CaptureSink> makeCapture(const HostOptions& options, std::string* message);

// ---- Terminal. The machine owns the terminal while the program runs: raw,
// no-echo mode, restored on every exit path; terminal bytes feed the
// keyboard model in every mode. A terminal display only draws.
bool terminalIsInteractive();  // standard output is a terminal

// ---- PNG pictures of RGB565 frames (tests, snapshots, tools).
bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels);

// FNV-1a 64 of a byte range: the frame log's picture hash.
uint64_t fnv1a64(const void* data, size_t bytes);

}  // namespace platform
