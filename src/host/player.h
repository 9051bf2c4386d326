// The player of the show: pause, one frame forward, seeking, stages, the
// overlay line, mute and volume. Portable: the native host and the web
// page both drive the show through it. It decides; the host it is linked
// with carries it out (re-running the show quietly up to a moment, holding
// the clock while paused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A moment of the show: a show time (from the warning picture on), or a
// music moment (module, order, row) found in the show's timeline.
struct ShowMoment {
  bool given = false;
  bool music = false;
  uint64_t ms = 0;  // show time, when not music
  int module = 0, order = 0, row = 0;
  std::string text;  // as written, for messages
};

// "1:23.4", "83.4", "83400ms", "1:02:03.5" or "2/6.0" ("2/6": row 0).
// False with the reason when the text is none of these.
bool parseShowMoment(const std::string& text, ShowMoment* out, std::string* why);
// "1:23.4" for messages and the overlay.
std::string formatShowTime(uint64_t ms);

// A stage of the show as the demo's tables define it: where its first
// frame is in the music. firstPosition -1: the first picture of the show.
struct ShowStage {
  const char* name;
  int section;
  int module;
  int firstPosition;
};
void setShowStages(const ShowStage* stages, int count);

// The show as one quiet run to its end saw it, frame by frame: its length,
// its stages, and the music of every moment.
class ShowTimeline {
 public:
  void clear();
  void addFrame(uint64_t showMs, int32_t position, int32_t row);
  void finish(uint64_t totalMs);
  bool complete() const { return complete_; }
  uint64_t totalMs() const { return totalMs_; }
  // The show time of a moment; false, with why, outside the show.
  bool resolve(const ShowMoment& moment, uint64_t* ms, std::string* why) const;
  // The start of each stage found (show ms, rising); stageAt: its index.
  const std::vector<uint64_t>& stageStarts() const { return stageStarts_; }
  int stageAt(uint64_t ms) const;
  struct Music {
    int module = 1, position = 0, row = 0;
  };
  Music musicAt(uint64_t ms) const;  // of the last frame at or before ms

 private:
  struct Frame {
    uint64_t ms;
    int module, position, row;
  };
  std::vector<Frame> frames_;
  std::vector<uint64_t> stageStarts_;
  std::vector<int> stageOfStart_;  // index into the stage table
  uint64_t totalMs_ = 0;
  bool complete_ = false;
};

enum class PlayerCommand {
  kTogglePause,
  kPause,
  kResume,
  kStep,       // one frame forward, while paused
  kSeekBy,     // value: ms, back when negative
  kSeekTo,     // value: show ms
  kStageBy,    // value: stages, back when negative
  kHome,       // the warning picture
  kOverlay,    // the overlay line on or off
  kMute,       // mute on or off
  kVolumeBy,   // value: percent
  kVolumeTo,   // value: percent
};

// The player's state. Requests come from keys (playerKey) or from a page;
// the host takes what they ask for at its housekeeping.
struct Player {
  bool inShow = false;           // from the first picture to the end: player keys are taken
  uint64_t showStartMicros = 0;  // the clock when the show began
  uint64_t presentsAtStart = 0;  // the frame log's number of the show's first picture
  // Quiet: the show runs on the virtual clock, nothing shown, logged,
  // recorded or heard, up to quietUntilMicros of the clock (a seek, a
  // start), or to its end (the timeline run).
  bool quiet = false;
  bool timelineRun = false;
  uint64_t quietUntilMicros = 0;
  bool seekToLog = false;  // the hand-over writes "# seek FROM TO"
  uint64_t seekFromMs = 0;
  bool stepPresented = false;  // the frame of a step is out
  // A request that needs the timeline before there is one: the timeline
  // run comes first, then the request is made (at the time it was asked).
  bool timelineOwed = false;
  bool requestOwed = false;
  PlayerCommand owedCommand = PlayerCommand::kHome;
  int64_t owedValue = 0;
  uint64_t owedAtMs = 0;
  uint64_t lastHash = 0;       // of the last picture shown
  // The host's hand-over at the end of a quiet run (clock, sound, screen).
  void (*handOver)() = nullptr;
  // Called at every picture the show puts out (not in a quiet run): a
  // driver of the player's own (a page's script, a test) may ask for
  // something there.
  void (*atPicture)(uint64_t showMs) = nullptr;
  bool quietRunEnds(uint64_t clockMicros) const {
    return quiet && !timelineRun && clockMicros >= quietUntilMicros;
  }
  bool paused = false;
  int stepsOwed = 0;            // frames to go forward while paused
  bool seekOwed = false;
  uint64_t seekTarget = 0;      // show ms
  bool overlay = false;
  bool muted = false;
  int volume = 100;             // percent, 0 to 100
  ShowTimeline timeline;

  // Applies a request at this show time.
  void request(PlayerCommand command, int64_t value, uint64_t nowShowMs);
  uint64_t showMs(uint64_t clockMicros) const {
    return clockMicros > showStartMicros ? (clockMicros - showStartMicros) / 1000 : 0;
  }
  // Every picture the presenter puts out (frame log's notePresent).
  void notePresent(int32_t position, int32_t row, const uint16_t* source, uint64_t clockMicros);
  // A key of the PC keyboard (pressed or released): true when the player
  // takes it, so it never reaches the PC. Esc never; nothing outside the show.
  bool takesKey(uint8_t scanCode, uint8_t ascii, bool pressed, uint64_t clockMicros);
  // Sound gain, 0 to 1.
  double gain() const { return muted ? 0.0 : volume / 100.0; }
  // The overlay line for the frame on screen.
  std::string overlayLine(uint64_t nowShowMs, uint64_t hash) const;
};

Player& player();

// Thrown out of the demo's wait when the show is to play again from its
// start (a seek); the program's entry catches it, rewinds the demo's
// state and runs the show again.
struct ShowRewind {};

// What the player asks of the host it runs in: the native host and the
// page each give one (playerHost()). The player's own course (seeks, the
// timeline run, pause, --start/--stop, the closing screen) is the same.
class PlayerHost {
 public:
  virtual ~PlayerHost() = default;
  // The screen to the display now: a held picture, a seek's first.
  virtual void showScreen() = 0;
  // Paused: sleep a little, then take the keys and events that came.
  virtual void pausedWait() = 0;
  // Each housekeeping turn while someone watches, and each turn of the
  // paused wait after the keys (sound gain, a status line, a page's bar).
  virtual void watching(uint64_t /*clockMicros*/) {}
  virtual void pausedTurn(uint64_t clockMicros) { watching(clockMicros); }
  // The player's state changed: told at once where a page shows it.
  virtual void tell() {}
  // Requests from elsewhere than the keyboard (a page's bar).
  virtual void takeRequests() {}
  // The show is set back to its start (a seek, the run after the
  // timeline's): a recording's stages count from here.
  virtual void showRewound() {}
  // A quiet run handed over: a recording of a clip starts here.
  virtual void recordFrom(uint64_t /*clockMicros*/, double /*expectedSeconds*/) {}
  // --start/--stop refused: nothing of the show is kept.
  virtual void dropOutputs() {}
  // The show's end, before the closing screen is held.
  virtual void showEnded() {}
  // The closing screen for this long into a recording on the virtual
  // clock; false when there is none.
  virtual bool recordClosing(uint64_t /*micros*/) { return false; }
  // Someone sees the text screen and can press a key to leave it.
  virtual bool showsClosingScreen() { return false; }
};
// Defined by the host the program is linked with.
PlayerHost& playerHost();

// ---- The program's entry around the show (main_show.h).
// The show is about to begin (after the countdown). It may first run
// quietly to its end to learn its timeline (a run with --start/--stop).
void showBegins();
// The show ran to its end. False: it was the timeline run; the entry
// rewinds the demo and plays the show again (from --start, quietly up to it).
bool showFinished();
// The closing lines are on the text page: a watched screen holds them, a
// recording records them (--hold-end).
void showClosed();
// From the housekeeping of every millisecond, after the keys: hand-over
// at the end of a quiet run, --stop, a seek (throws ShowRewind), pause.
void playerHousekeeping(uint64_t nowMicros);

// A PC key (set-1 scan code, character) as a player command; false when
// it is none (Esc never is). The same keys in the window, the terminal and
// the page.
bool playerCommandForKey(uint8_t scanCode, uint8_t ascii, PlayerCommand* command, int64_t* value);

}  // namespace host
