#include "host/player.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/frame_log.h"
#include "host/options.h"
#include "machine/host_services.h"
#include "machine/machine.h"

namespace host {

namespace {

constexpr int64_t kSeekStepMs = 5000;
constexpr int kVolumeStep = 10;

std::vector<ShowStage>& stageTable() {
  static std::vector<ShowStage> stages;
  return stages;
}

uint64_t pictureHash320x200(const uint16_t* source) {
  return source ? frameHash(source, 320 * 200 * 2) : 0;
}

bool allDigits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Seconds with up to three decimals, as milliseconds.
bool parseSeconds(const std::string& text, uint64_t* ms) {
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (!allDigits(whole) || (dot != std::string::npos && (fraction.empty() || fraction.size() > 3)) ||
      (!fraction.empty() && !allDigits(fraction)))
    return false;
  while (fraction.size() < 3) fraction += '0';
  *ms = std::strtoull(whole.c_str(), nullptr, 10) * 1000 + std::strtoull(fraction.c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool parseShowMoment(const std::string& text, ShowMoment* out, std::string* why) {
  ShowMoment moment;
  moment.given = true;
  moment.text = text;
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    std::string module = text.substr(0, slash), rest = text.substr(slash + 1);
    size_t dot = rest.find('.');
    std::string order = rest.substr(0, dot), row = dot == std::string::npos ? "0" : rest.substr(dot + 1);
    if (!allDigits(module) || !allDigits(order) || !allDigits(row) || module.size() > 3 || order.size() > 3 ||
        row.size() > 3)
      return refuse("a music moment is MODULE/ORDER.ROW, such as 2/6.0");
    moment.music = true;
    moment.module = std::atoi(module.c_str());
    moment.order = std::atoi(order.c_str());
    moment.row = std::atoi(row.c_str());
    if (moment.module < 1 || moment.module > 2) return refuse("the show plays module 1 and module 2");
    *out = moment;
    return true;
  }
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
    std::string digits = text.substr(0, text.size() - 2);
    if (!allDigits(digits)) return refuse("milliseconds are whole: 83400ms");
    moment.ms = std::strtoull(digits.c_str(), nullptr, 10);
    *out = moment;
    return true;
  }
  // [[H:]M:]S[.fff]
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  uint64_t seconds = 0;
  if (parts.size() > 3 || !parseSeconds(parts.back(), &seconds))
    return refuse("a time is M:SS.s, seconds, or milliseconds: 1:23.4, 83.4, 83400ms");
  if (parts.size() > 1 && seconds >= 60000)
    return refuse("a time is M:SS.s, seconds, or milliseconds: 1:23.4, 83.4, 83400ms");
  uint64_t minutes = 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!allDigits(parts[i])) return refuse("a time is M:SS.s, seconds, or milliseconds: 1:23.4, 83.4, 83400ms");
    minutes = minutes * 60 + std::strtoull(parts[i].c_str(), nullptr, 10);
  }
  moment.ms = minutes * 60000 + seconds;
  *out = moment;
  return true;
}

std::string formatShowTime(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ".%" PRIu64, ms / 60000, ms / 1000 % 60, ms / 100 % 10);
  return text;
}

void setShowStages(const ShowStage* stages, int count) { stageTable().assign(stages, stages + count); }

void ShowTimeline::clear() { *this = ShowTimeline(); }

void ShowTimeline::addFrame(uint64_t showMs, int32_t position, int32_t row) {
  int module = frames_.empty() ? 1 : frames_.back().module;
  // A module's order positions only rise: going back is the next module.
  if (!frames_.empty() && position < frames_.back().position) ++module;
  frames_.push_back({showMs, module, int(position), int(row)});
  // Each stage begins at its first frame at or past its order position.
  const std::vector<ShowStage>& stages = stageTable();
  size_t next = stageOfStart_.empty() ? 0 : size_t(stageOfStart_.back()) + 1;
  if (next >= stages.size()) return;
  const ShowStage& stage = stages[next];
  bool begins = stage.firstPosition < 0 ? frames_.size() == 1
                                        : frames_.size() > 1 && module == stage.module && position >= stage.firstPosition;
  if (!begins) return;
  stageStarts_.push_back(showMs);
  stageOfStart_.push_back(int(next));
}

void ShowTimeline::finish(uint64_t totalMs) {
  totalMs_ = totalMs;
  complete_ = true;
}

bool ShowTimeline::resolve(const ShowMoment& moment, uint64_t* ms, std::string* why) const {
  if (!moment.music) {
    if (moment.ms > totalMs_) {
      if (why) *why = "after the end of the show, at " + formatShowTime(totalMs_);
      return false;
    }
    *ms = moment.ms;
    return true;
  }
  // The first picture comes before the music.
  for (size_t i = 1; i < frames_.size(); ++i) {
    const Frame& frame = frames_[i];
    if (frame.module != moment.module) continue;
    if (frame.position > moment.order || (frame.position == moment.order && frame.row >= moment.row)) {
      if (frame.position != moment.order) break;  // the order is not in the show
      *ms = frame.ms;
      return true;
    }
  }
  if (why)
    *why = "module " + std::to_string(moment.module) + " does not play order " + std::to_string(moment.order) +
           ", row " + std::to_string(moment.row) + " in the show";
  return false;
}

int ShowTimeline::stageAt(uint64_t ms) const {
  int at = 0;
  for (size_t i = 0; i < stageStarts_.size(); ++i)
    if (stageStarts_[i] <= ms) at = int(i);
  return at;
}

ShowTimeline::Music ShowTimeline::musicAt(uint64_t ms) const {
  auto after = std::upper_bound(frames_.begin(), frames_.end(), ms,
                                [](uint64_t at, const Frame& frame) { return at < frame.ms; });
  if (after == frames_.begin()) return {};
  const Frame& frame = *(after - 1);
  return {frame.module, frame.position, frame.row};
}

void Player::request(PlayerCommand command, int64_t value, uint64_t nowShowMs) {
  auto seekTo = [&](int64_t target) {
    uint64_t end = timeline.complete() ? timeline.totalMs() : UINT64_MAX;
    seekOwed = true;
    seekTarget = uint64_t(std::clamp<int64_t>(target, 0, int64_t(std::min<uint64_t>(end, INT64_MAX))));
  };
  uint64_t from = seekOwed ? seekTarget : nowShowMs;  // keys pressed in a row add up
  switch (command) {
    case PlayerCommand::kTogglePause:
      paused = !paused;
      stepsOwed = 0;
      break;
    case PlayerCommand::kPause:
      paused = true;
      break;
    case PlayerCommand::kResume:
      paused = false;
      stepsOwed = 0;
      break;
    case PlayerCommand::kStep:
      if (paused) ++stepsOwed;
      break;
    case PlayerCommand::kSeekBy:
      seekTo(int64_t(from) + value);
      break;
    case PlayerCommand::kSeekTo:
      seekTo(value);
      break;
    case PlayerCommand::kStageBy: {
      if (!timeline.complete()) {
        timelineOwed = requestOwed = true;
        owedCommand = command;
        owedValue = value;
        owedAtMs = from;
        break;
      }
      const std::vector<uint64_t>& starts = timeline.stageStarts();
      if (starts.empty()) break;
      int at = timeline.stageAt(from);
      // Back from a little into a stage goes to its own start first.
      if (value < 0 && from > starts[size_t(at)] + 1000) ++at;
      int target = std::clamp(at + int(value), 0, int(starts.size()) - 1);
      seekTo(int64_t(starts[size_t(target)]));
      break;
    }
    case PlayerCommand::kHome:
      seekTo(0);
      break;
    case PlayerCommand::kOverlay:
      overlay = !overlay;
      // Its total and stages come from the timeline.
      if (overlay && !timeline.complete() && !timelineOwed) {
        timelineOwed = true;
        owedAtMs = from;
      }
      break;
    case PlayerCommand::kMute:
      muted = !muted;
      break;
    case PlayerCommand::kVolumeBy:
      volume = std::clamp(volume + int(value), 0, 100);
      muted = false;
      break;
    case PlayerCommand::kVolumeTo:
      volume = std::clamp(int(value), 0, 100);
      break;
  }
}

void Player::notePresent(int32_t position, int32_t row, const uint16_t* source, uint64_t clockMicros) {
  if (!inShow) return;
  if (timelineRun) timeline.addFrame(showMs(clockMicros), position, row);
  if (paused) stepPresented = true;
  if (quiet) {
    // The picture a quiet run ends on is the one its hand-over shows: its
    // hash is kept for the overlay (the last few pictures, to be sure).
    if (quietUntilMicros != UINT64_MAX && clockMicros + 200000 >= quietUntilMicros)
      lastHash = pictureHash320x200(source);
    return;
  }
  // Kept with the overlay off too while someone watches, for 'i' pressed
  // while paused; a run on the virtual clock takes no keys and saves the time.
  if (overlay || paused || !machine::virtualClock()) lastHash = pictureHash320x200(source);
  if (atPicture && !quiet) atPicture(showMs(clockMicros));
}

bool Player::takesKey(uint8_t scanCode, uint8_t ascii, bool pressed, uint64_t clockMicros) {
  if (!inShow || (scanCode & 0x7F) == 0x01) return false;
  PlayerCommand command;
  int64_t value;
  if (!playerCommandForKey(scanCode, ascii, &command, &value)) return false;
  if (pressed && !quiet) request(command, value, showMs(clockMicros));
  return true;
}

std::string Player::overlayLine(uint64_t nowShowMs, uint64_t hash) const {
  // A 320-pixel picture holds 40 columns and the window cuts the rest: the
  // state comes first, the hash's prefix last, where a cut harms least.
  std::string line = paused ? "||" : ">";
  if (muted) line += " mute";
  line += " " + formatShowTime(nowShowMs);
  if (timeline.complete()) line += "/" + formatShowTime(timeline.totalMs());
  const std::vector<ShowStage>& stages = stageTable();
  if (timeline.complete() && !timeline.stageStarts().empty()) {
    size_t at = size_t(timeline.stageAt(nowShowMs));
    if (at < stages.size()) line += " " + std::to_string(stages[at].section) + " " + stages[at].name;
  }
  ShowTimeline::Music music = timeline.musicAt(nowShowMs);
  char rest[64];
  std::snprintf(rest, sizeof rest, " %d/%d.%d %08" PRIx64, music.module, music.position, music.row, hash >> 32);
  line += rest;
  return line;
}

Player& player() {
  static Player state;
  return state;
}

// ---- The player's course, the same in every host. A seek plays the show
// again from its start on the virtual clock, quietly, up to the moment
// asked for, then goes on from there: every picture after it is the one
// the unbroken show has at that moment. Pause holds the clock on the
// virtual clock, where it stands still while nothing waits; a step lets it
// run to the next picture.
namespace {

constexpr uint8_t kEscPressed = 0x01;
constexpr uint8_t kEscReleased = 0x81;

struct Course {
  bool realClockRun = false;  // someone watches in real time
  bool holding = false;       // paused: the clock held on the virtual clock
  uint64_t silentAtStart = 0;
  uint64_t stopMicros = UINT64_MAX;
};

Course& course() {
  static Course state;
  return state;
}

// Off the real clock and the device: the show moves only as it waits.
void holdTime() {
  if (!course().realClockRun) return;
  machine::switchClock(true);
  machine::holdAudio(true);
}

void goOnInRealTime() {
  if (!course().realClockRun) return;
  machine::switchClock(false);
  machine::releaseAudio();
}

// The machine's side of the show as it was at the show's start.
void backToShowStart() {
  Player& p = player();
  machine::setVirtualTime(p.showStartMicros);
  if (machine::silentAudioOpen()) machine::setSilentAudioMilliseconds(course().silentAtStart);
  setFrameLogNextNumber(p.presentsAtStart);
  playerHost().showRewound();
}

void handOver() {
  Player& p = player();
  Course& c = course();
  PlayerHost& host = playerHost();
  p.quiet = false;
  uint64_t now = machine::hostMicroseconds();
  if (p.seekToLog) frameLogComment("seek " + std::to_string(p.seekFromMs) + " " + std::to_string(now / 1000));
  p.seekToLog = false;
  // A clip runs to --stop, or to the show's end.
  uint64_t end = c.stopMicros != UINT64_MAX ? c.stopMicros
                 : p.timeline.complete()    ? p.showStartMicros + p.timeline.totalMs() * 1000
                                            : 0;
  host.recordFrom(now, end > now ? double(end - now) / 1e6 : 0);
  p.stepPresented = true;
  host.showScreen();
  if (!p.paused) {
    c.holding = false;
    goOnInRealTime();
  }
  host.tell();
}

// The show from its start again, quietly, up to the clock's untilMicros
// (a seek) or to its end (the timeline run).
[[noreturn]] void rewind(uint64_t untilMicros, bool timeline) {
  Player& p = player();
  p.seekFromMs = machine::hostMicroseconds() / 1000;
  p.stepsOwed = 0;
  if (!course().holding) holdTime();
  machine::forgetHeldMusic();  // what the device gave back belongs to the show left behind
  course().holding = p.paused;
  backToShowStart();
  if (timeline) p.timeline.clear();
  p.timelineRun = timeline;
  p.quiet = true;
  p.quietUntilMicros = untilMicros;
  throw ShowRewind{};
}

[[noreturn]] void seek() {
  Player& p = player();
  p.seekOwed = false;
  p.seekToLog = true;
  rewind(p.showStartMicros + p.seekTarget * 1000, false);
}

[[noreturn]] void learnTimeline() { rewind(UINT64_MAX, true); }

[[noreturn]] void refuse(const std::string& line) {
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
  // Nothing of the show was made: no log, no recording, no snapshots.
  closeFrameLog();
  playerHost().dropOutputs();
  hostOptions().snapshots.clear();
  player().inShow = false;
  machine::exitProgram(kExitRefused);
}

// Paused: the picture holds, the clock stands, and the host has the time
// between looks at the keys.
void pausedLoop() {
  Player& p = player();
  PlayerHost& host = playerHost();
  flushFrameLog();  // a step's line is out while its picture holds
  host.showScreen();
  host.tell();
  while (p.paused && !p.seekOwed && !p.timelineOwed && p.stepsOwed == 0) {
    host.pausedWait();
    uint8_t scan = machine::lastScanCode();
    if (scan == kEscPressed || scan == kEscReleased) {
      p.paused = false;  // Esc ends the show: the demo sees it at its next pass
      break;
    }
    host.pausedTurn(machine::hostMicroseconds());
  }
  host.tell();
}

}  // namespace

void showBegins() {
  Player& p = player();
  Course& c = course();
  const HostOptions& options = hostOptions();
  p.handOver = handOver;
  p.inShow = true;
  p.showStartMicros = machine::hostMicroseconds();
  p.presentsAtStart = frameLogNextNumber();
  c.silentAtStart = machine::silentAudioMilliseconds();
  c.realClockRun = !machine::virtualClock();
  if (!options.start.given && !options.stop.given) return;
  // The show once through, quietly, to learn its length and stages: a
  // moment outside the show is refused before the show.
  p.timeline.clear();
  p.timelineRun = true;
  p.quiet = true;
  p.quietUntilMicros = UINT64_MAX;
  holdTime();
}

bool showFinished() {
  Player& p = player();
  Course& c = course();
  if (!p.timelineRun) {
    // The end, reached quietly by a seek past it: the closing is seen.
    if (p.quiet) handOver();
    p.inShow = false;
    playerHost().tell();
    return true;
  }
  p.timeline.finish(p.showMs(machine::hostMicroseconds()));
  p.timelineRun = false;
  uint64_t target = 0;
  if (p.timelineOwed) {
    // Asked for during the show: the request is made now, at its time. Only
    // a request that moves the show is a seek in the log; any other comes
    // back to where it was asked.
    p.timelineOwed = false;
    target = p.owedAtMs;
    bool sought = false;
    if (p.requestOwed) {
      p.requestOwed = false;
      p.request(p.owedCommand, p.owedValue, p.owedAtMs);
      if (p.seekOwed) target = p.seekTarget, sought = true;
      p.seekOwed = false;
    }
    p.seekToLog = sought;
  } else {
    const HostOptions& options = hostOptions();
    uint64_t stopMs = p.timeline.totalMs();
    std::string why;
    if (options.start.given && !p.timeline.resolve(options.start, &target, &why))
      refuse("--start=" + options.start.text + ": " + why);
    if (options.stop.given && !p.timeline.resolve(options.stop, &stopMs, &why))
      refuse("--stop=" + options.stop.text + ": " + why);
    if (options.stop.given && stopMs <= target)
      refuse("--stop=" + options.stop.text + " is not after the start (" + formatShowTime(target) + ")");
    // Someone watching: the show begins now, the clock in step with real
    // time again (a recording of the run is set beside it by the clock).
    if (c.realClockRun) p.showStartMicros = machine::programMicroseconds() / 1000 * 1000;
    c.stopMicros = options.stop.given ? p.showStartMicros + stopMs * 1000 : UINT64_MAX;
    p.seekToLog = false;
  }
  backToShowStart();
  p.quiet = true;
  p.quietUntilMicros = p.showStartMicros + target * 1000;
  if (target == 0 && !p.seekToLog) handOver();
  return false;
}

void showClosed() {
  Player& p = player();
  PlayerHost& host = playerHost();
  p.inShow = false;
  p.paused = false;
  host.showEnded();
  host.tell();
  double seconds = hostOptions().holdEndSeconds;
  if (!(seconds > 0)) return;
  uint64_t micros = uint64_t(seconds * 1e6);
  if (host.recordClosing(micros)) return;
  if (!course().realClockRun || !host.showsClosingScreen()) return;
  // The closing screen holds until the time is up or a key comes.
  while (machine::keyWaiting()) machine::readKey();
  uint64_t end = machine::hostMicroseconds() + micros;
  while (machine::hostMicroseconds() < end && !machine::keyWaiting()) {
    if (machine::lastScanCode() == kEscPressed) break;
    machine::idle();
  }
}

void playerHousekeeping(uint64_t nowMicros) {
  Player& p = player();
  Course& c = course();
  PlayerHost& host = playerHost();
  if (!p.inShow) return;
  if (p.quiet) {
    if (p.quietRunEnds(nowMicros)) p.handOver();
    return;
  }
  if (nowMicros >= c.stopMicros) machine::exitProgram(kExitShowEnded);
  if (c.realClockRun) host.takeRequests();
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  if (!c.realClockRun) return;
  host.watching(nowMicros);
  if (!p.paused) {
    if (c.holding) {
      c.holding = false;
      goOnInRealTime();
    }
    return;
  }
  if (!c.holding) {
    holdTime();
    c.holding = true;
    p.stepPresented = true;
  }
  if (!p.stepPresented) return;  // a step on its way to its picture
  if (p.stepsOwed == 0) pausedLoop();
  if (p.timelineOwed) learnTimeline();
  if (p.seekOwed) seek();
  if (!p.paused) {
    c.holding = false;
    goOnInRealTime();
  } else if (p.stepsOwed > 0) {
    --p.stepsOwed;
    p.stepPresented = false;
  }
}

bool playerCommandForKey(uint8_t scanCode, uint8_t ascii, PlayerCommand* command, int64_t* value) {
  *value = 0;
  switch (scanCode & 0x7F) {
    case 0x39:
      *command = PlayerCommand::kTogglePause;
      return true;
    case 0x34:
      *command = PlayerCommand::kStep;
      return true;
    case 0x4B:
      *command = PlayerCommand::kSeekBy;
      *value = -kSeekStepMs;
      return true;
    case 0x4D:
      *command = PlayerCommand::kSeekBy;
      *value = kSeekStepMs;
      return true;
    case 0x49:
      *command = PlayerCommand::kStageBy;
      *value = -1;
      return true;
    case 0x51:
      *command = PlayerCommand::kStageBy;
      *value = 1;
      return true;
    case 0x47:
      *command = PlayerCommand::kHome;
      return true;
    case 0x17:
      *command = PlayerCommand::kOverlay;
      return true;
    case 0x32:
      *command = PlayerCommand::kMute;
      return true;
    case 0x0C:  // - and _
    case 0x4A:  // the keypad's -
      *command = PlayerCommand::kVolumeBy;
      *value = -kVolumeStep;
      return true;
    case 0x0D:  // = and +
    case 0x4E:  // the keypad's +
      *command = PlayerCommand::kVolumeBy;
      *value = kVolumeStep;
      return true;
    default:
      (void)ascii;
      return false;
  }
}

}  // namespace host

namespace machine {

bool hostTakesKey(uint8_t scanCode, uint8_t ascii, bool pressed) {
  return host::player().takesKey(scanCode, ascii, pressed, hostMicroseconds());
}

MixSettings hostMixSettings() { return {host::hostOptions().stereoPercent, host::hostOptions().interpolation}; }

}  // namespace machine
