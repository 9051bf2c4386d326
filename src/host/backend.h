// What a display back-end and a recording back-end are to the host core.
// Implemented in sdl/, terminal/, capture/, null/ and by the tests; driven
// by display.cpp and recording.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// ---- Display back-ends. The host opens one at a graphics mode set and
// closes it when text mode returns. It hands over a picture (RGB565, rows
// width * 2 bytes apart) only when there is something to show: a new
// picture at a present, the first of a mode, one the back-end did not
// take, or one it asks for again. A back-end never compares pictures.
class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual bool open(int width, int height) = 0;
  virtual void close() = 0;
  // Shows the picture; false when it did not take it (too soon after the
  // last, still drawing that): the host offers it again at the next refresh.
  virtual bool refresh(const uint16_t* frame, int width, int height) = 0;
  // Asked at each refresh: the back-end lost what it showed (uncovered,
  // resized, its device reset) and wants the picture again.
  virtual bool wantsPictureAgain() { return false; }
  virtual void pumpEvents() = 0;  // keys -> keyPressed/keyReleased; runs at each refresh
  // A back-end that takes keys: the descriptor that turns readable when its
  // events come (-1: none; a key then waits for the next refresh), and
  // whether some have come already, read but not yet pumped.
  virtual int eventDescriptor() { return -1; }
  virtual bool eventsWaiting() { return false; }
  virtual double refreshRate() const { return 60.0; }
  // A display that shows the text page too, drawn as the VGA shows it
  // (720 x 400 pictures of the text screen renderer); it then stays open
  // from start to end. Others show graphics modes only.
  virtual bool showsTextPage() const { return false; }
  // Key presses can come from it (a window has a keyboard).
  virtual bool takesKeys() const { return false; }
  // The player's overlay as a line of text the back-end draws itself, its
  // own writes kept whole (a terminal): drawsOverlayLine while it can;
  // showOverlayLine sets the line, empty for none.
  virtual bool drawsOverlayLine() const { return false; }
  virtual void showOverlayLine(const std::string& line) { (void)line; }
};

// ---- Recording (--capture): the pictures of the show with their times,
// and the audio exactly as mixed. Runs on the virtual clock only. The host
// offers a picture at every 1/60 s of virtual time (the text screen, 720 x
// 400, while in text mode); a recording keeps only those that differ from
// the one before, each with its time, and draws them at its own size.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // The recording's size follows this mode (the first graphics mode);
  // without it, the first picture's.
  virtual void begin(int modeWidth, int modeHeight) { (void)modeWidth, (void)modeHeight; }
  // The picture shown from atMicros of the recording on (times only grow).
  virtual void picture(const uint16_t* frame, int width, int height, uint64_t atMicros) = 0;
  virtual void audio(const int16_t* stereoFrames, int frameCount, int rate) = 0;
  // The recording will be about this many seconds long: a clip's before
  // begin() (the size said beforehand follows it), else once known; the
  // progress follows it.
  virtual void expectLength(double seconds) { (void)seconds; }
  // Said before begin(): the length comes later by expectLength, and the
  // size is said then rather than at the start.
  virtual void expectLengthLater() {}
  // A stage of the show starts: a chapter of the file.
  virtual void chapter(uint64_t atMicros, const std::string& title) { (void)atMicros, (void)title; }
  // The sound is placed this much later in the file than it was mixed
  // (--sync=screen); called before finish().
  virtual void delaySound(uint64_t microseconds) { (void)microseconds; }
  // Closes the recording; false (message on standard error) when it failed.
  virtual bool finish() = 0;
};

}  // namespace host
