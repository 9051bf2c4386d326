// The audio output: the host's sound device when there is one, otherwise a silent
// output that pulls the music in step with the clock, so it keeps time.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace machine {

namespace {

constexpr int kMaxRate = 192000;

struct SilentOutput {
  std::mutex lock;  // a render never runs while the main thread holds it
  std::atomic<bool> open{false};
  AudioRender render = nullptr;
  void* user = nullptr;
  int rate = 44100;
  uint64_t milliseconds = 0;  // since the output opened
  uint64_t owed = 0;          // milliseconds skipped while locked
  int lockDepth = 0;          // virtual clock: nested lockAudio calls
  std::atomic<uint64_t> frames{0};
  std::vector<int16_t> block;
  std::atomic<std::thread::id> owner{};  // real clock: who holds lockAudio
};

SilentOutput& silent() {
  static SilentOutput output;
  return output;
}

std::unique_ptr<AudioBackend>& device() {
  static std::unique_ptr<AudioBackend> backend;
  return backend;
}
bool deviceOpen = false;

std::string& silentName() {
  static std::string name = "no sound";
  return name;
}

AudioBackend* deviceBackend() {
  static bool tried = false;
  if (!tried && audioDevicesAllowed()) {
    tried = true;
    std::string message;
    device() = makeAudioBackend(&message);
  }
  return device().get();
}

// When the status looks ahead of the heard sound (--sync=screen), the
// mixing runs ahead of what the device takes by at least that much.
// Frames keep their numbers; they are only mixed earlier.
constexpr uint64_t kMixMarginMicros = 20000;
constexpr uint64_t kLongestLookAheadMicros = 250000;

struct MixAhead {
  AudioRender render = nullptr;
  void* user = nullptr;
  std::atomic<uint64_t> aheadFrames{0};
  std::vector<int16_t> queue;  // mixed, not yet handed over
  size_t head = 0;             // samples of queue already handed over
};

MixAhead& mixAhead() {
  static MixAhead ahead;
  return ahead;
}

bool lookingAhead = false;
int outputRate = 44100;

// Between the device and the music: pause and the player's moves. Closed,
// the device gets a few milliseconds of the music faded out, then silence;
// opened again, the music fades back in. The frames heard are counted in
// frames of music, the silence left out, so the play status stays right.
// Moved to the virtual clock, the music is mixed in step with it as the
// silent output would, and the device takes it on from the next sample.
// A device that holds a lot unplayed (the page) stops at once instead and
// gives that music back: it goes first as the clock moves or the gate
// opens, so the listener misses none of it and the count stays true.
constexpr int kFadeMillis = 4;

struct GateRun {
  uint64_t deviceStart;  // first device frame of the run
  uint64_t musicStart;   // its music frame
  uint64_t musicEnd;     // UINT64_MAX while the run goes on
};

struct Gate {
  AudioRender render = nullptr;  // what the device took before the gate
  void* user = nullptr;
  AudioRender music = nullptr;  // the program's own render (no mixing ahead)
  void* musicUser = nullptr;
  std::mutex lock;  // the runs and the counts (the device's thread and the main thread)
  bool open = true;
  bool onVirtualClock = false;  // the music mixed by the clock, not the device
  uint64_t deviceFrames = 0;    // handed to the device
  uint64_t musicFrames = 0;     // music handed on (device, fade, or the clock)
  GateRun run;
  std::vector<int16_t> fadeOut;
  size_t fadeOutAt = 0;  // samples of fadeOut handed
  int fadeInLeft = 0, fadeFrames = 0;
  std::atomic<int> gain{1024};  // 1/1024 steps
  std::vector<int16_t> block;   // the clock's millisecond of music
  // Music the device gave back unplayed (gain already applied): it goes
  // out first, so the listener hears on from where the hold began.
  std::vector<int16_t> again;
  size_t againAt = 0;  // samples of again handed on
};

size_t againFrames(const Gate& g) { return (g.again.size() - g.againAt) / 2; }

// Up to frameCount frames of the music given back, into out.
int takeAgain(Gate& g, int16_t* out, int frameCount) {
  int frames = int(std::min<size_t>(size_t(frameCount), againFrames(g)));
  if (frames == 0) return 0;
  std::memcpy(out, g.again.data() + g.againAt, size_t(frames) * 4);
  g.againAt += size_t(frames) * 2;
  if (g.againAt == g.again.size()) {
    g.again.clear();
    g.againAt = 0;
  }
  return frames;
}

Gate& gate() {
  static Gate g;
  return g;
}

void scaleSamples(int16_t* samples, int frames, int gain, int rampLeft, int rampLength, bool down) {
  for (int i = 0; i < frames; ++i) {
    int64_t level = gain;
    if (rampLength > 0 && (down || i < rampLeft)) {
      int step = down ? rampLength - i : rampLength - rampLeft + i;
      level = level * std::clamp(step, 0, rampLength) / rampLength;
    }
    for (int c = 0; c < 2; ++c) {
      int16_t& sample = samples[2 * i + c];
      sample = int16_t(int64_t(sample) * level / 1024);
    }
  }
}

void gateRender(int16_t* stereoFrames, int frameCount, void* self) {
  Gate& g = *static_cast<Gate*>(self);
  std::unique_lock<std::mutex> guard(g.lock);
  if (!g.open) {
    int from = 0;
    if (g.fadeOutAt < g.fadeOut.size()) {
      from = std::min(frameCount, int(g.fadeOut.size() - g.fadeOutAt) / 2);
      std::memcpy(stereoFrames, g.fadeOut.data() + g.fadeOutAt, size_t(from) * 4);
      g.fadeOutAt += size_t(from) * 2;
    }
    std::memset(stereoFrames + 2 * from, 0, size_t(frameCount - from) * 4);
    g.deviceFrames += uint64_t(frameCount);
    return;
  }
  // What is left of a fade out goes first: a move quicker than the fade
  // (a seek to the start) does not cut it off.
  if (g.fadeOutAt < g.fadeOut.size()) {
    int left = std::min(frameCount, int(g.fadeOut.size() - g.fadeOutAt) / 2);
    std::memcpy(stereoFrames, g.fadeOut.data() + g.fadeOutAt, size_t(left) * 4);
    g.fadeOutAt += size_t(left) * 2;
    g.deviceFrames += uint64_t(left);
    stereoFrames += 2 * left;
    frameCount -= left;
    if (frameCount == 0) return;
  }
  // The music given back comes before any new; its gain is in it already.
  int given = takeAgain(g, stereoFrames, frameCount);
  int rampLeft = g.fadeInLeft;
  if (given > 0 && rampLeft > 0) scaleSamples(stereoFrames, given, 1024, rampLeft, g.fadeFrames, false);
  if (given < frameCount) {
    guard.unlock();
    if (g.render) g.render(stereoFrames + 2 * given, frameCount - given, g.user);
    guard.lock();
    int gain = g.gain.load();
    int restLeft = std::max(0, rampLeft - given);
    if (gain != 1024 || restLeft > 0)
      scaleSamples(stereoFrames + 2 * given, frameCount - given, gain, restLeft, g.fadeFrames, false);
  }
  g.fadeInLeft = std::max(0, rampLeft - frameCount);
  g.deviceFrames += uint64_t(frameCount);
  g.musicFrames += uint64_t(frameCount);
}

void resetGate(AudioRender render, void* user, AudioRender music, void* musicUser, int rate) {
  Gate& g = gate();
  std::lock_guard<std::mutex> guard(g.lock);
  g.render = render;
  g.user = user;
  g.music = music;
  g.musicUser = musicUser;
  g.open = true;
  g.onVirtualClock = false;
  g.deviceFrames = g.musicFrames = 0;
  g.run = GateRun{0, 0, UINT64_MAX};
  g.fadeOut.clear();
  g.fadeOutAt = 0;
  g.fadeFrames = std::max(1, rate * kFadeMillis / 1000);
  g.fadeInLeft = 0;
  g.again.clear();
  g.againAt = 0;
}

// Music frames heard, from the device's count of frames played: the
// frames of the run the device plays now (what went before, up to its
// start, counts as heard).
uint64_t gateHeard(uint64_t deviceHeard) {
  Gate& g = gate();
  std::lock_guard<std::mutex> guard(g.lock);
  if (g.onVirtualClock) return g.musicFrames;
  const GateRun& run = g.run;
  if (deviceHeard < run.deviceStart) return run.musicStart;
  return std::min(run.musicStart + (deviceHeard - run.deviceStart), run.musicEnd);
}

void renderAhead(int16_t* stereoFrames, int frameCount, void* self) {
  auto* ahead = static_cast<MixAhead*>(self);
  size_t wanted = (size_t(frameCount) + size_t(ahead->aheadFrames.load())) * 2;
  while (ahead->queue.size() - ahead->head < wanted) {
    size_t at = ahead->queue.size();
    int frames = std::max(frameCount, 256);
    ahead->queue.resize(at + size_t(frames) * 2, 0);
    if (ahead->render) ahead->render(ahead->queue.data() + at, frames, ahead->user);
  }
  std::memcpy(stereoFrames, ahead->queue.data() + ahead->head, size_t(frameCount) * 4);
  ahead->head += size_t(frameCount) * 2;
  if (ahead->head * 2 > ahead->queue.size()) {
    ahead->queue.erase(ahead->queue.begin(), ahead->queue.begin() + ptrdiff_t(ahead->head));
    ahead->head = 0;
  }
}

// Frames of millisecond n: rate/1000 on average, exact over any stretch.
int framesOfMillisecond(uint64_t n, int rate) {
  return int((n + 1) * uint64_t(rate) / 1000 - n * uint64_t(rate) / 1000);
}

void renderMilliseconds(SilentOutput& out, uint64_t count) {
  int frames = 0;
  for (uint64_t i = 0; i < count; ++i) frames += framesOfMillisecond(out.milliseconds + i, out.rate);
  out.milliseconds += count;
  if (frames == 0) return;
  out.block.assign(size_t(frames) * 2, 0);
  if (out.render) out.render(out.block.data(), frames, out.user);
  // One writer at a time (the virtual clock's thread, or under the lock).
  out.frames.store(out.frames.load(std::memory_order_relaxed) + uint64_t(frames), std::memory_order_release);
  audioRendered(out.block.data(), frames, out.rate);
}

}  // namespace

bool silentAudioOpen() { return silent().open; }

uint64_t silentAudioMilliseconds() { return silent().milliseconds; }

void setSilentAudioMilliseconds(uint64_t milliseconds) {
  SilentOutput& out = silent();
  std::lock_guard<std::mutex> guard(out.lock);
  out.milliseconds = milliseconds;
  out.owed = 0;
}

void nameSilentOutput(const std::string& name) { silentName() = name; }

void silentAudioMillisecond() {
  SilentOutput& out = silent();
  if (!out.open) {
    if (deviceOpen && gate().onVirtualClock) {
      // The same frames of each millisecond as the silent output of a
      // run on the virtual clock from the start.
      Gate& g = gate();
      uint64_t ms = hostMicroseconds() / 1000;
      int frames = ms > 0 ? framesOfMillisecond(ms - 1, outputRate) : 0;
      if (frames == 0) return;
      g.block.assign(size_t(frames) * 2, 0);
      int given;
      {
        std::lock_guard<std::mutex> guard(g.lock);
        given = takeAgain(g, g.block.data(), frames);
      }
      if (g.music && given < frames) g.music(g.block.data() + 2 * given, frames - given, g.musicUser);
      std::lock_guard<std::mutex> guard(g.lock);
      g.musicFrames += uint64_t(frames);
    }
    return;
  }
  if (virtualClock()) {
    // One thread: a render cannot wait for the unlock, so it is owed.
    if (out.lockDepth > 0) {
      ++out.owed;
      return;
    }
    uint64_t count = out.owed + 1;
    out.owed = 0;
    renderMilliseconds(out, count);
    return;
  }
  // The thread holding lockAudio pays the clock too: owed until the unlock.
  if (out.owner == std::this_thread::get_id()) {
    ++out.owed;
    return;
  }
  std::lock_guard<std::mutex> guard(out.lock);
  if (!out.open) return;
  uint64_t count = out.owed + 1;
  out.owed = 0;
  renderMilliseconds(out, count);
}

void holdAudio(bool musicOnClock) {
  if (!deviceOpen) return;
  device()->lock();  // no render of the device runs now
  {
    Gate& g = gate();
    std::lock_guard<std::mutex> guard(g.lock);
    std::vector<int16_t> back;
    if (g.open && device()->takeBackUnplayed(&back)) {
      // The device stopped at once (with its own short fade): what it
      // gave back of this run is music to play again.
      uint64_t count = std::min<uint64_t>(back.size() / 2, g.deviceFrames);
      uint64_t music = std::min(count, g.deviceFrames - std::min(g.deviceFrames, g.run.deviceStart));
      g.deviceFrames -= count;
      g.musicFrames -= std::min(music, g.musicFrames);
      g.again.insert(g.again.begin() + ptrdiff_t(g.againAt), back.end() - ptrdiff_t(music * 2), back.end());
      g.fadeOut.clear();
      g.fadeOutAt = 0;
      g.run.musicEnd = g.musicFrames;
      g.open = false;
    } else if (g.open) {
      // What the device would have played next, faded out.
      int frames = g.fadeFrames;
      g.fadeOut.assign(size_t(frames) * 2, 0);
      if (g.render) g.render(g.fadeOut.data(), frames, g.user);
      scaleSamples(g.fadeOut.data(), frames, g.gain.load(), 0, frames, true);
      g.fadeOutAt = 0;
      g.musicFrames += uint64_t(frames);
      g.run.musicEnd = g.musicFrames;
      g.open = false;
    }
    if (musicOnClock && !g.onVirtualClock) {
      if (lookingAhead) {
        // Mixed ahead and never handed over: after music given back it
        // follows that music, else it is passed over all the same.
        MixAhead& ahead = mixAhead();
        if (againFrames(g) > 0) {
          size_t at = g.again.size();
          g.again.insert(g.again.end(), ahead.queue.begin() + ptrdiff_t(ahead.head), ahead.queue.end());
          int frames = int((g.again.size() - at) / 2);
          scaleSamples(g.again.data() + at, frames, g.gain.load(), 0, 0, false);
        } else {
          g.musicFrames += (ahead.queue.size() - ahead.head) / 2;
        }
        ahead.queue.clear();
        ahead.head = 0;
      }
      g.onVirtualClock = true;
    }
  }
  device()->unlock();
}

void releaseAudio() {
  if (!deviceOpen) return;
  device()->lock();
  {
    Gate& g = gate();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.open) {
      // The music comes after what is left of the fade out.
      uint64_t fadeLeft = (g.fadeOut.size() - g.fadeOutAt) / 2;
      g.onVirtualClock = false;
      g.run = GateRun{g.deviceFrames + fadeLeft, g.musicFrames, UINT64_MAX};
      g.fadeInLeft = g.fadeFrames;
      g.open = true;
    }
  }
  device()->unlock();
}

void forgetHeldMusic() {
  Gate& g = gate();
  std::lock_guard<std::mutex> guard(g.lock);
  g.musicFrames += againFrames(g);  // passed over, as music mixed ahead is
  g.again.clear();
  g.againAt = 0;
}

uint64_t audioMusicAt(uint64_t deviceFrames) { return deviceOpen ? gateHeard(deviceFrames) : silent().frames.load(); }

void setAudioGain(double gain) {
  gate().gain = int(std::clamp(gain, 0.0, 1.0) * 1024 + 0.5);
}

void listAudioDevices(AudioDeviceList* list) {
  if (!list) return;
  list->count = 0;
  if (AudioBackend* backend = deviceBackend()) backend->list(list);
  list->count = std::clamp(list->count, 0, kMaxAudioDevices);
}

void openAudio(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) {
  closeAudio();
  if (rate <= 0 || rate > kMaxRate) rate = 44100;
  AudioRender musicRender = render;
  void* musicUser = user;
  // The virtual clock never looks ahead: its show stays as it is.
  lookingAhead = statusLooksAhead() && !virtualClock();
  if (lookingAhead) {
    MixAhead& ahead = mixAhead();
    ahead.render = render;
    ahead.user = user;
    ahead.aheadFrames = 0;
    ahead.queue.clear();
    ahead.head = 0;
    render = renderAhead;
    user = &ahead;
  }
  outputRate = rate;
  AudioOutputInfo info{};
  // Below -1: no device is wanted (the listener chose no sound); the
  // silent output keeps the music's time.
  AudioBackend* backend = deviceIndex >= -1 ? deviceBackend() : nullptr;
  if (backend) {
    resetGate(render, user, musicRender, musicUser, rate);
    if (backend->open(deviceIndex, rate, gateRender, &gate(), &info)) {
      deviceOpen = true;
      outputRate = info.rate > 0 ? info.rate : rate;
      {
        std::lock_guard<std::mutex> guard(gate().lock);
        gate().fadeFrames = std::max(1, outputRate * kFadeMillis / 1000);
      }
      if (opened) *opened = info;
      return;
    }
  }
  SilentOutput& out = silent();
  {
    std::lock_guard<std::mutex> guard(out.lock);
    out.render = render;
    out.user = user;
    out.rate = rate;
    out.milliseconds = 0;
    out.owed = 0;
    out.lockDepth = 0;
    out.frames = 0;
    out.open = true;
  }
  if (opened) {
    *opened = AudioOutputInfo{};
    std::snprintf(opened->name, sizeof opened->name, "%s", silentName().c_str());
    opened->rate = rate;
    opened->device = false;
  }
  if (!virtualClock()) startTimerService();
}

uint64_t audioFramesHeard() {
  payTimerCalls();
  uint64_t heard = deviceOpen ? gateHeard(device()->framesHeard()) : silent().frames.load();
  uint64_t lookAhead = noteStatusQuery(hostMicroseconds());
  if (!lookingAhead) return heard;
  lookAhead = std::min(lookAhead, kLongestLookAheadMicros);
  mixAhead().aheadFrames = (lookAhead + kMixMarginMicros) * uint64_t(outputRate) / 1000000;
  return heard + lookAhead * uint64_t(outputRate) / 1000000;
}

void lockAudio() {
  if (deviceOpen) {
    device()->lock();
  } else if (virtualClock()) {
    ++silent().lockDepth;
  } else {
    silent().lock.lock();
    silent().owner = std::this_thread::get_id();
  }
}

void unlockAudio() {
  if (deviceOpen) {
    device()->unlock();
  } else if (virtualClock()) {
    if (silent().lockDepth > 0) --silent().lockDepth;
  } else if (silent().owner == std::this_thread::get_id()) {
    silent().owner = std::thread::id();
    silent().lock.unlock();
  }
}

void closeAudio() {
  if (deviceOpen) {
    device()->close();
    deviceOpen = false;
  }
  SilentOutput& out = silent();
  if (virtualClock()) {
    out.open = false;
    out.lockDepth = 0;
    return;
  }
  if (out.owner == std::this_thread::get_id()) {  // closed while locked: the lock goes with it
    out.open = false;
    out.owner = std::thread::id();
    out.lock.unlock();
    return;
  }
  std::lock_guard<std::mutex> guard(out.lock);
  out.open = false;
}

void releaseAudioDevice() {
  closeAudio();
  device().reset();
}

}  // namespace machine
