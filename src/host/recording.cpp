// The recording and the snapshots. A recording is offered a picture at 60
// a second of show time, each with its time; the text screen (720 x 400)
// while in text mode, and before the first graphics mode gives the
// recording its size those pictures are owed, kept as runs of pages that
// look alike.
#include "host/recording.h"
#include "host/notice.h"

#include <cstdio>
#include <string>
#include <vector>

#include "host/look.h"
#include "host/options.h"
#include "host/player.h"
#include "host/player_host.h"
#include "host/png.h"
#include "host/screen_sync.h"
#include "host/show_stages.h"
#include "host/text_screen.h"
#include "machine/machine.h"
#include "machine/vbe_adapter.h"

namespace host {

using namespace machine;

namespace {

struct Recording {
  std::unique_ptr<CaptureSink> capture;
  uint64_t frames = 0;  // frames handed to the recording
  // Text-mode frames before the first mode gives the recording its size:
  // the page as it was, one entry for each run of frames that look alike.
  struct OwedText {
    std::vector<uint8_t> page;
    TextScreenState state;
    uint64_t frames;
    uint64_t at;  // the first frame's time
  };
  std::vector<OwedText> owed;
  int lastWidth = 0, lastHeight = 0;  // size of the last graphics mode
  std::vector<bool> snapshotsTaken;
  bool snapshotFailed = false;  // said when it happened; the exit status says it again
  std::vector<uint16_t> textScreen;  // sized at its first use: most runs never draw it
  StageWatch stages;  // a recording's chapters
  bool waiting = false;           // a clip (--start): nothing is recorded before its start
  uint64_t clipStartMicros = 0;   // the clock at the clip's start: its time 0
  uint64_t skipMicros = 0;        // sound before the clip's first picture, left out
  uint64_t skipFrames = 0;        // ... in frames, once the sound's rate is known
  int rate = 0;                   // of the sound recorded
};

Recording& recording() {
  static Recording state;
  return state;
}

// The text page as the monitor shows it now, 720 x 400.
const uint16_t* textScreenPicture(const TextScreenState& state) {
  Recording& r = recording();
  r.textScreen.resize(size_t(kTextScreenWidth) * kTextScreenHeight);
  renderTextScreen(state, r.textScreen.data());
  return r.textScreen.data();
}

// The text screen, 720 x 400: a recording draws it at its own size.
void captureTextFrame(const TextScreenState& state, uint64_t atMicros) {
  recording().capture->picture(textScreenPicture(state), kTextScreenWidth, kTextScreenHeight, atMicros);
}

void payOwedTextFrames(int width, int height) {
  Recording& r = recording();
  r.capture->begin(width, height);
  for (const Recording::OwedText& owed : r.owed) {
    TextScreenState state = owed.state;
    state.page = owed.page.data();
    captureTextFrame(state, owed.at);
  }
  r.owed.clear();
}

void captureFrame(uint64_t nowMicros) {
  Recording& r = recording();
  int width = 0, height = 0;
  const uint16_t* frame = visibleFrame565(&width, &height);
  std::string stage;
  if (r.stages.follow(frame != nullptr, timerStarts(), &stage)) r.capture->chapter(nowMicros, stage);
  if (frame) {
    r.capture->picture(frame, width, height, nowMicros);
    return;
  }
  TextScreenState state = machineTextScreen(nowMicros);
  if (r.lastWidth > 0) {
    captureTextFrame(state, nowMicros);
    return;
  }
  // The size comes with the first graphics mode.
  if (!r.owed.empty()) {
    Recording::OwedText& last = r.owed.back();
    TextScreenState lastState = last.state;
    lastState.page = last.page.data();
    if (sameTextScreen(lastState, state)) {
      ++last.frames;
      return;
    }
  }
  size_t bytes = textScreenBytes(state);
  r.owed.push_back({std::vector<uint8_t>(state.page, state.page + bytes), state, 1, nowMicros});
}

void takeSnapshots(uint64_t nowMicros) {
  Recording& r = recording();
  const auto& wanted = hostOptions().snapshots;
  r.snapshotsTaken.resize(wanted.size(), false);
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (r.snapshotsTaken[i] || uint64_t(wanted[i].first) * 1000 > nowMicros) continue;
    r.snapshotsTaken[i] = true;
    int width = 0, height = 0;
    const uint16_t* frame = visibleFrame565(&width, &height);
    if (!frame) {  // text mode: the text screen
      width = kTextScreenWidth;
      height = kTextScreenHeight;
      frame = textScreenPicture(machineTextScreen(nowMicros));
    }
    std::string why;
    int scale = hostOptions().snapshotScale;
    bool written;
    if (scale <= 1) {
      // The mode's own pixels, the file saying their shape.
      written = writePng565(wanted[i].second, frame, width, height, width, &why, pngAspectOf4by3(width, height));
    } else {
      // Square pixels of the 4:3 picture, drawn in the look.
      int units = scaledUnits(width, scale);
      int w = units * kUnitWidth, h = units * kUnitHeight;
      std::vector<uint32_t> pixels(size_t(w) * h);
      LookRenderer(hostOptions().look).draw(frame, width, height, width, pixels.data(), w, h, w);
      written = writePngXrgb(wanted[i].second, pixels.data(), w, h, w, &why);
    }
    if (!written) {
      hostNoticef("cannot write the snapshot '%s': %s", wanted[i].second.c_str(), why.c_str());
      r.snapshotFailed = true;
    }
  }
}

}  // namespace

CaptureSink* activeCapture() { return recording().capture.get(); }

void useCapture(std::unique_ptr<CaptureSink> capture, bool clip) {
  Recording& r = recording();
  r.capture = std::move(capture);
  r.waiting = clip;
  // From the program's start to --stop: the start-up's length, and so the
  // recording's, is known only at the hand-over.
  if (r.capture && !clip && hostOptions().stop.given) r.capture->expectLengthLater();
  r.frames = 0;
  r.owed.clear();
  r.stages = StageWatch();
  r.snapshotsTaken.clear();
  r.lastWidth = r.lastHeight = 0;
}

void recordingModeChanged(int width, int height) {
  Recording& r = recording();
  r.lastWidth = width;
  r.lastHeight = height;
  if (r.capture && !r.waiting) payOwedTextFrames(width, height);
}

void recordingStartsAt(uint64_t micros, double expectedSeconds) {
  Recording& r = recording();
  if (!r.capture) return;
  if (!r.waiting) {
    // Recording since the program's start: the file runs to here and on.
    if (expectedSeconds > 0) r.capture->expectLength(double(micros) / 1e6 + expectedSeconds);
    return;
  }
  r.waiting = false;
  r.owed.clear();
  if (expectedSeconds > 0) r.capture->expectLength(expectedSeconds);
  r.capture->begin(r.lastWidth, r.lastHeight);
  r.frames = (micros * 60 + 999999) / 1000000;
  // The file's time 0 is the clip's first picture; its sound from there.
  r.clipStartMicros = r.frames * 1000000 / 60;
  r.skipMicros = r.clipStartMicros - micros;
}

void recordingShowRestarts() { recording().stages.showRestarts(timerStarts()); }

void recordSilence(uint64_t micros) {
  Recording& r = recording();
  if (!r.capture || r.waiting || r.rate <= 0) return;
  std::vector<int16_t> zeros(size_t(r.rate / 100) * 2, 0);
  uint64_t frames = micros * uint64_t(r.rate) / 1000000;
  while (frames > 0) {
    int n = int(std::min<uint64_t>(frames, zeros.size() / 2));
    r.capture->audio(zeros.data(), n, r.rate);
    frames -= uint64_t(n);
  }
}

void recordingAudio(const int16_t* stereoFrames, int frameCount, int rate) {
  Recording& r = recording();
  if (!r.capture || r.waiting || player().quiet) return;
  r.rate = rate;
  if (r.skipMicros > 0) {
    r.skipFrames = (r.skipMicros * uint64_t(rate) + 500000) / 1000000;
    r.skipMicros = 0;
  }
  if (r.skipFrames > 0) {
    int skip = int(std::min<uint64_t>(r.skipFrames, uint64_t(frameCount)));
    r.skipFrames -= uint64_t(skip);
    stereoFrames += 2 * skip;
    frameCount -= skip;
  }
  if (frameCount > 0) r.capture->audio(stereoFrames, frameCount, rate);
}

void recordingHousekeeping(uint64_t nowMicros, bool newRefresh) {
  Recording& r = recording();
  if (r.capture && virtualClock() && !r.waiting) {
    while (r.frames * 1000000 / 60 <= nowMicros) {
      captureFrame(r.frames * 1000000 / 60 - r.clipStartMicros);
      // In the file a frame is seen at its own time, not at the present.
      if (frameShowPending()) noteFrameShown(r.frames * 1000000 / 60);
      ++r.frames;
    }
  }
  if (!hostOptions().snapshots.empty() && (virtualClock() || newRefresh)) takeSnapshots(nowMicros);
}

void quietRunSnapshots(uint64_t nowMicros) {
  if (!hostOptions().snapshots.empty()) takeSnapshots(nowMicros);
}

int finishRecording(int code) {
  Recording& r = recording();
  if (r.capture) {
    // No graphics mode came: the text screen at its own size.
    payOwedTextFrames(kTextScreenWidth, kTextScreenHeight);
    if (hostOptions().syncScreen) r.capture->delaySound(screenTimeOverallMicros());
    if (!r.capture->finish() && code == kExitShowEnded) code = kExitOutputFailed;
    r.capture.reset();
  }
  const auto& wanted = hostOptions().snapshots;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (i >= r.snapshotsTaken.size() || !r.snapshotsTaken[i]) {
      hostNoticef("no snapshot '%s': the program ended at %llu ms, before %u ms",
                   wanted[i].second.c_str(), (unsigned long long)(hostMicroseconds() / 1000), wanted[i].first);
      r.snapshotFailed = true;
    }
  }
  if (r.snapshotFailed && code == kExitShowEnded) code = kExitOutputFailed;
  return code;
}

}  // namespace host

namespace machine {

void audioRendered(const int16_t* stereoFrames, int frameCount, int rate) {
  host::recordingAudio(stereoFrames, frameCount, rate);
}

}  // namespace machine
