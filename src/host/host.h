// The host side of the virtual PC: options, clocks and the back-ends that
// show the machine's screen and play its sound. Nothing in the demo layer
// includes this file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/player.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace platform {

enum class DisplayChoice { kAuto, kWindow, kTerminal, kNone };

struct HostOptions {
  bool headless = false;  // virtual clock, no window, no audio device
  DisplayChoice display = DisplayChoice::kAuto;
  bool fullscreen = false;
  int scale = 0;              // 0: choose from the screen
  bool integerScale = false;  // every source pixel the same whole number of screen pixels
  bool noAudio = false;
  bool terminalSymbols = false;  // --terminal-quality=high: libchafa's symbol matching
  std::string frameLog;
  bool helpHint = false;      // "/?" among the switches: one line points to --help
  std::string dataDirectory;  // --data: where missing show files come from; empty: the installed data
  std::string capture;
  std::vector<std::pair<uint32_t, std::string>> snapshots;  // show ms, PNG path
  std::vector<VbeModeSpec> vbeModes;                        // empty: the default card
  uint16_t vbeVersion = 0x0200;
  bool vbeModesGiven = false;   // --vbe-modes seen (an empty list is a card without modes)
  uint16_t vbeMemoryUnits = 0;  // --vbe-memory: 64 KiB units; 0: the default card's
  int audioLatencyMs = 0;       // --audio-latency: what a device that reports nothing holds beyond its buffer
  bool syncScreen = false;      // --sync=screen: the status answers for when the frame reaches the screen
  ShowMoment start, stop;       // --start, --stop
  double holdEndSeconds = 3.0;  // --hold-end: the closing screen in the window and at a recording's end
  int stereoPercent = -1;       // --stereo: the mixer's stereo separation; -1 its own
  int interpolation = -1;       // --interpolation: 0 nearest, 1 linear, 2 spline; -1 the mixer's own
};

HostOptions& hostOptions();

// One line for the user on stderr ("kavro: " and the newline are added).
// While the text page is mirrored on the terminal stderr shares, it waits
// for the end, so it never lands on the page; a line said before is not
// said again.
void hostNotice(const std::string& line);

// Exit codes, one per kind of ending (--help, the README and the manual list them).
constexpr int kExitShowEnded = 0;     // the show ran to its end; also --help, --version
constexpr int kExitShowStopped = 1;   // the demo stopped: its error line on the log, or Esc
constexpr int kExitRefused = 2;       // refused before the show: a bad option or a choice that cannot work
constexpr int kExitOutputFailed = 3;  // the show ran, but a recording or snapshot could not be written

// Parses and removes the host options (all start with "--") from argv.
// Returns -1 to go on, or an exit code (0 after --help/--version, 2 after a
// bad option, its one-line message already on standard error).
int parseHostOptions(int& argc, char** argv, HostOptions* out);

// Parse, configure the machine and choose the back-ends; changes into the
// data directory when none of the show's files is here. Returns -1 to go
// on, or an exit code.
int startHost(int& argc, char** argv);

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
  // A display that shows the text page too, drawn as the VGA shows it
  // (720 x 400 pictures of the text screen renderer); it then stays open
  // from start to end. Others show graphics modes only.
  virtual bool showsTextPage() const { return false; }
  // Key presses can come from it (a window has a keyboard).
  virtual bool takesKeys() const { return false; }
};

// Null when no display server can be reached (message says why).
std::unique_ptr<DisplayBackend> makeWindowDisplay(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions& options, std::string* message);

// An SDL2 audio device; null when SDL has no audio. extraLatencyMs is
// added to what SDL's own buffer holds (SDL reports no latency).
std::unique_ptr<AudioBackend> makeSdlAudio(std::string* message, int extraLatencyMs = 0);
// A PulseAudio (or PipeWire) stream whose latency the server reports;
// null when no server answers.
std::unique_ptr<AudioBackend> makePulseAudio(std::string* message);

// ---- The back-ends of this build (backends.cpp); what the host core uses.
// A back-end the build lacks gives null with a message saying so.
std::unique_ptr<DisplayBackend> windowBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> terminalBackend(const HostOptions& options, std::string* message);
std::unique_ptr<DisplayBackend> headlessBackend();  // the null display
// The sound device back-end; the null one (no devices) when there is none.
std::unique_ptr<AudioBackend> soundBackend(std::string* message);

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
  // The sound is placed this much later in the file than it was mixed
  // (--sync=screen); called before finish().
  virtual void delaySound(uint64_t microseconds) { (void)microseconds; }
  // Closes the recording; false (message on standard error) when it failed.
  virtual bool finish() = 0;
};
// Null (message says why) when the recording cannot be started, for
// instance without ffmpeg.
std::unique_ptr<CaptureSink> makeCapture(const HostOptions& options, std::string* message);
std::unique_ptr<CaptureSink> captureBackend(const HostOptions& options, std::string* message);

// ---- Terminal. The machine owns the terminal while the program runs: raw,
// no-echo mode, restored on every exit path; terminal bytes feed the
// keyboard model in every mode. A terminal display only draws.
bool terminalIsInteractive();  // standard output is a terminal
// ... and one that can move its cursor and show colours (not TERM=dumb):
// otherwise the text page comes as plain text, without escapes.
bool terminalShowsColour();
// A status line on stderr (a terminal), rewritten in place: the recording's
// progress. While the page is mirrored it stands below the page.
void showStatusLine(const std::string& line);
void endStatusLine();

// ---- PNG pictures of RGB565 frames (tests, snapshots, tools).
// Written as a fresh file renamed over path when complete; false, with the
// reason in *why when given, when it could not be.
bool writePng565(const std::string& path, const uint16_t* pixels, int width, int height, int rowPixels,
                 std::string* why = nullptr);

// FNV-1a 64 of a byte range: the frame log's picture hash.
uint64_t fnv1a64(const void* data, size_t bytes);

// ---- Screen timing (screen_sync.cpp): what --sync=screen learns from
// the host's own frames.
void noteFramePresented();
void noteFrameShown(uint64_t atMicros);
bool frameShowPending();
uint64_t screenTimeOverallMicros();  // the whole run's figure (capture)

// ---- Display and capture bookkeeping (host.cpp).
// The presenter put a frame in the frame buffer: the display shows it now.
void showPresentedFrame();
DisplayBackend* activeDisplay();
CaptureSink* activeCapture();
// Installs back-ends as startHost would (tests); null removes them.
void useDisplay(std::unique_ptr<DisplayBackend> display, bool terminal);
void useCapture(std::unique_ptr<CaptureSink> capture);

// ---- Terminal (text_mirror.cpp).
void startTerminal();      // raw mode when stdin is a terminal, mirror when stdout is one
void restoreTerminal();    // async-signal-safe part included
void pollTerminalInput();  // bytes from the terminal -> keyboard model
void feedTerminalBytes(const uint8_t* bytes, size_t count);
// How much of the bytes can be fed now: all but an unfinished key sequence at the end.
size_t completeTerminalInput(const std::string& bytes);
bool textMirrorActive();
void refreshTextMirror(bool force);
void suspendTextMirror(bool suspended);  // a terminal display draws graphics
void finishTextPage();                   // exit: dump or park the cursor below the page
// Rows of the text page as plain UTF-8 text, trailing blanks and empty rows dropped.
std::string textPagePlain();
// UTF-8 of a code page 437 character.
const char* cp437Utf8(uint8_t code);

// ---- Frame log (frame_log.cpp).
bool openFrameLog(const std::string& path, std::string* message);
void closeFrameLog();   // drops the log: nothing appears under its name
bool finishFrameLog();  // renames it into place; false (said on stderr) when a write failed
// Where the lines go while the log is open (read as they come by the page).
std::string frameLogScratchPath();
std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source);
// The number of the next present (counted whether it makes a line or not).
uint64_t frameLogNextNumber();
void setFrameLogNextNumber(uint64_t n);
// "# line", after every line of the frames before it.
void frameLogComment(const std::string& line);

// ---- Data directory (host.cpp): the directory to work in; current when it
// holds one of the show's files or no candidate does.
std::string chooseDataDirectory(const std::string& current, const std::vector<std::string>& candidates);
// The show's files that current lacks, each with the first candidate
// directory's copy: (name, path).
std::vector<std::pair<std::string, std::string>> findMissingShowFiles(const std::string& current,
                                                                      const std::vector<std::string>& candidates);

}  // namespace platform
