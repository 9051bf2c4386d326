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
  out.frames += uint64_t(frames);
  audioRendered(out.block.data(), frames, out.rate);
}

}  // namespace

bool silentAudioOpen() { return silent().open; }

void nameSilentOutput(const std::string& name) { silentName() = name; }

void silentAudioMillisecond() {
  SilentOutput& out = silent();
  if (!out.open) return;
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

void listAudioDevices(AudioDeviceList* list) {
  if (!list) return;
  list->count = 0;
  if (AudioBackend* backend = deviceBackend()) backend->list(list);
  list->count = std::clamp(list->count, 0, kMaxAudioDevices);
}

void openAudio(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) {
  closeAudio();
  if (rate <= 0 || rate > kMaxRate) rate = 44100;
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
    if (backend->open(deviceIndex, rate, render, user, &info)) {
      deviceOpen = true;
      outputRate = info.rate > 0 ? info.rate : rate;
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
  uint64_t heard = deviceOpen ? device()->framesHeard() : silent().frames.load();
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
