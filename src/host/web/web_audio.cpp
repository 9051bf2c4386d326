// Web Audio as the machine's sound device. The page's audio thread cannot
// call into the module, so the main thread mixes ahead, the page schedules
// each block on the audio context's clock right after the one before, and
// answers what is heard now from that clock.
#include <emscripten.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/options.h"
#include "host/web/web_host.h"
#include "machine/machine.h"

// clang-format off
EM_JS(int, pageAudioOpen, (int rate), { return kavroPage.audioOpen(rate); });
EM_JS(void, pageAudioPush, (const int16_t* frames, int count), {
  kavroPage.audioPush(HEAP16.slice(frames >> 1, (frames >> 1) + count * 2));
});
EM_JS(double, pageAudioHeard, (), { return kavroPage.audioHeard(); });
EM_JS(int, pageAudioLatencyFrames, (), { return kavroPage.audioLatencyFrames(); });
EM_JS(void, pageAudioClose, (), { kavroPage.audioClose(); });
EM_JS(double, pageAudioStop, (double floor), { return kavroPage.audioStop(floor); });
EM_JS(void, pageAudioHeardPair, (double device, double music), { kavroPage.audioHeardPair(device, music); });
// clang-format on

namespace host {

using namespace machine;

namespace {

// Few blocks a second: each is one buffer for the page to schedule.
constexpr int kBlockFrames = 2048;
// Mixed ahead of what is heard, past what the output already holds:
// covers the page's slower turns.
constexpr uint64_t kAheadFrames = 3 * kBlockFrames;

class WebAudio final : public AudioBackend {
 public:
  ~WebAudio() override;
  void list(AudioDeviceList* out) override {
    out->count = 1;
    std::snprintf(out->names[0], sizeof out->names[0], "%s", "Web Audio");
  }

  bool open(int, int rate, AudioRender render, void* user, AudioOutputInfo* opened) override {
    if (!pageAudioOpen(rate)) return false;
    render_ = render;
    user_ = user;
    pushed_ = 0;
    latency_ = 0;
    sent_.clear();
    sentFrom_ = 0;
    open_ = true;
    std::snprintf(opened->name, sizeof opened->name, "%s", "Web Audio");
    opened->rate = rate;
    opened->device = true;
    pump();
    return true;
  }

  uint64_t framesHeard() override {
    if (!open_) return 0;
    double heard = pageAudioHeard();
    if (heard < 0) heard = 0;
    uint64_t frames = uint64_t(heard);
    return frames < pushed_ ? frames : pushed_;
  }

  void lock() override {}
  void unlock() override {}

  // The page stops its blocks at once; the ones from its stop on come back.
  bool takeBackUnplayed(std::vector<int16_t>* frames) override {
    if (!open_) return false;
    uint64_t stop = uint64_t(pageAudioStop(double(sentFrom_)));
    stop = std::clamp(stop, sentFrom_, pushed_);
    size_t kept = size_t(stop - sentFrom_) * 2;
    frames->assign(sent_.begin() + ptrdiff_t(kept), sent_.end());
    sent_.resize(kept);
    pushed_ = stop;
    return true;
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    pageAudioClose();
  }

  void pump() {
    if (!open_) return;
    uint64_t heard = framesHeard();
    if (pushed_ >= heard + latency_ + kAheadFrames) return;
    // The output says how much it holds only once it runs.
    latency_ = uint64_t(pageAudioLatencyFrames());
    // What was heard cannot be taken back: only the rest is kept.
    if (heard > sentFrom_ + kBlockFrames) {
      uint64_t drop = std::min(heard, pushed_) - sentFrom_;
      sent_.erase(sent_.begin(), sent_.begin() + ptrdiff_t(drop * 2));
      sentFrom_ += drop;
    }
    while (pushed_ < heard + latency_ + kAheadFrames) {
      size_t at = sent_.size();
      sent_.resize(at + size_t(kBlockFrames) * 2, 0);
      render_(sent_.data() + at, kBlockFrames, user_);
      pageAudioPush(sent_.data() + at, kBlockFrames);
      pushed_ += kBlockFrames;
    }
  }

  void tellHeard() {
    if (!open_) return;
    uint64_t heard = framesHeard();
    pageAudioHeardPair(double(heard), double(audioMusicAt(heard)));
  }

 private:
  AudioRender render_ = nullptr;
  void* user_ = nullptr;
  uint64_t pushed_ = 0;
  uint64_t latency_ = 0;  // frames on their way out, past the ones heard
  bool open_ = false;
  std::vector<int16_t> sent_;  // handed to the page from frame sentFrom_ on
  uint64_t sentFrom_ = 0;
};

WebAudio* current = nullptr;

WebAudio::~WebAudio() {
  close();
  if (current == this) current = nullptr;
}

}  // namespace

}  // namespace host

namespace machine {

using namespace host;

bool audioDevicesAllowed() {
  const HostOptions& options = hostOptions();
  return !options.noAudio && !options.headless && !virtualClock();
}

// Nothing records in the page.
void audioRendered(const int16_t*, int, int) {}

std::unique_ptr<AudioBackend> makeAudioBackend(std::string* message) {
  auto backend = std::make_unique<WebAudio>();
  current = backend.get();
  (void)message;
  return backend;
}

}  // namespace machine

namespace host {

void pumpWebAudio() {
  if (current) current->pump();
}

void tellPageTheHeard() {
  if (current) current->tellHeard();
}

}  // namespace host
