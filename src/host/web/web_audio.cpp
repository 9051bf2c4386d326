// Web Audio as the machine's sound device. The page's audio thread cannot
// call into the module, so the main thread mixes ahead, the page schedules
// each block on the audio context's clock right after the one before, and
// answers what is heard now from that clock.
#include <emscripten.h>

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
    while (pushed_ < heard + latency_ + kAheadFrames) {
      block_.assign(size_t(kBlockFrames) * 2, 0);
      render_(block_.data(), kBlockFrames, user_);
      pageAudioPush(block_.data(), kBlockFrames);
      pushed_ += kBlockFrames;
    }
  }

 private:
  AudioRender render_ = nullptr;
  void* user_ = nullptr;
  uint64_t pushed_ = 0;
  uint64_t latency_ = 0;  // frames on their way out, past the ones heard
  bool open_ = false;
  std::vector<int16_t> block_;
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

}  // namespace host
