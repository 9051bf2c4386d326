// The SDL2 audio device: the machine's sound output pulled by SDL's thread,
// signed 16-bit stereo, with an estimate of the frame being heard now.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host/notice.h"
#include "host/sdl/sdl_backends.h"
#include "machine/machine.h"
#include "host/sdl/sdl_audio_clock.h"

#if KAVRO_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace host {

using namespace machine;

namespace {

constexpr int kCallbackFrames = 1024;
// The mixer's range; a device that wants another rate gets ours, converted.
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 49170;

uint64_t nowNanoseconds() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The sound libraries talk to stderr on their own: ALSA a dozen lines
// when there is no card, SDL through its log. Their words are kept out of
// the terminal; what the user needs to know comes as one line of ours.
#if KAVRO_HAVE_ALSA
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

void keepSdlLog(void*, int category, SDL_LogPriority priority, const char* message) {
  // Sound: the failed open says it once. Anything else worth a word is one notice.
  if (category == SDL_LOG_CATEGORY_AUDIO || priority < SDL_LOG_PRIORITY_WARN || !message) return;
  hostNotice(std::string("SDL: ") + message);
}

void quietSoundLibraries() {
#if KAVRO_HAVE_ALSA
  snd_lib_error_set_handler(quietAlsa);
#endif
  SDL_LogSetOutputFunction(keepSdlLog, nullptr);
}

void copyName(char (&to)[64], const char* from) { std::snprintf(to, sizeof to, "%s", from ? from : ""); }

class SdlAudio final : public AudioBackend {
 public:
  explicit SdlAudio(int extraLatencyMs) : extraLatencyMs_(extraLatencyMs > 0 ? extraLatencyMs : 0) {}

  ~SdlAudio() override {
    close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void list(AudioDeviceList* out) override {
    out->count = 0;
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count && out->count < kMaxAudioDevices; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      if (!name) continue;
      copyName(out->names[out->count++], name);
    }
  }

  bool open(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) override {
    close();
    const char* device = nullptr;
    std::string name;
    if (deviceIndex >= 0) {
      device = SDL_GetAudioDeviceName(deviceIndex, 0);
      if (!device) {
        hostSoundNotice("no sound (no output device " + std::to_string(deviceIndex) + ")");
        return false;
      }
      name = device;
    }
    render_ = render;
    user_ = user;
    SDL_AudioSpec want{};
    want.freq = rate > 0 ? rate : 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kCallbackFrames;
    want.callback = &SdlAudio::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(device, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ != 0 && (have.freq < kLowestRate || have.freq > kHighestRate)) {
      SDL_CloseAudioDevice(device_);
      device_ = SDL_OpenAudioDevice(device, 0, &want, &have, 0);
    }
    if (device_ == 0) {
      hostSoundNotice(std::string("no sound (") + SDL_GetError() + ")");
      return false;
    }
    rate_ = have.freq;
    // What the sound server holds after SDL's buffer, as the user measured it.
    buffered_ = uint64_t(have.samples) + uint64_t(extraLatencyMs_) * uint64_t(rate_) / 1000;
    {
      std::lock_guard<std::mutex> guard(clockLock_);
      handed_ = chunk_ = 0;
      lastCallback_ = nowNanoseconds();
    }
    lastHeard_ = 0;
    if (name.empty()) {
      char* defaultName = nullptr;
      SDL_AudioSpec spec;
      if (SDL_GetDefaultAudioInfo(&defaultName, &spec, 0) == 0 && defaultName) {
        name = defaultName;
        SDL_free(defaultName);
      } else {
        const char* driver = SDL_GetCurrentAudioDriver();
        name = std::string("default (") + (driver ? driver : "audio") + ")";
      }
    }
    if (opened) {
      copyName(opened->name, ("SDL: " + name).c_str());
      opened->rate = rate_;
      opened->device = true;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  uint64_t framesHeard() override {
    if (device_ == 0) return lastHeard_;
    uint64_t handed, chunk, at;
    {
      std::lock_guard<std::mutex> guard(clockLock_);
      handed = handed_;
      chunk = chunk_;
      at = lastCallback_;
    }
    uint64_t now = nowNanoseconds();
    uint64_t elapsed = now > at ? (now - at) * uint64_t(rate_) / 1000000000u : 0;
    uint64_t heard = estimateFramesHeard(handed, chunk, buffered_, elapsed);
    // Callbacks come in bursts; what was heard never goes back.
    lastHeard_ = std::max(lastHeard_, heard);
    return lastHeard_;
  }

  void lock() override {
    if (device_ != 0) SDL_LockAudioDevice(device_);
  }
  void unlock() override {
    if (device_ != 0) SDL_UnlockAudioDevice(device_);
  }

  void close() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
  }

 private:
  static void SDLCALL callback(void* self, Uint8* stream, int bytes) {
    auto* audio = static_cast<SdlAudio*>(self);
    int frames = bytes / 4;
    if (audio->render_)
      audio->render_(reinterpret_cast<int16_t*>(stream), frames, audio->user_);
    else
      std::memset(stream, 0, size_t(bytes));
    std::lock_guard<std::mutex> guard(audio->clockLock_);
    audio->handed_ += uint64_t(frames);
    audio->chunk_ = uint64_t(frames);
    audio->lastCallback_ = nowNanoseconds();
  }

  int extraLatencyMs_;
  SDL_AudioDeviceID device_ = 0;
  AudioRender render_ = nullptr;
  void* user_ = nullptr;
  int rate_ = 44100;
  uint64_t buffered_ = kCallbackFrames;
  std::mutex clockLock_;  // the callback's running count and its time
  uint64_t handed_ = 0, chunk_ = 0, lastCallback_ = 0;
  uint64_t lastHeard_ = 0;  // main thread only
};

// SDL's drivers other than its Pulse client (and the ones that play to
// nothing), and ALSA's hardware default rather than its default device,
// which on a desktop is the Pulse server again.
void leaveOutPulse() {
  if (const char* asked = std::getenv("SDL_AUDIODRIVER"); asked && *asked) return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
    std::string name = SDL_GetAudioDriver(i);
    if (name == "pulseaudio" || name == "dummy" || name == "disk") continue;
    drivers += (drivers.empty() ? "" : ",") + name;
  }
  SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.empty() ? "none" : drivers.c_str());
  setenv("AUDIODEV", "sysdefault", 0);
}

}  // namespace

std::unique_ptr<AudioBackend> makeSdlAudio(std::string* message, int extraLatencyMs, bool avoidPulse) {
  quietSoundLibraries();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (avoidPulse) leaveOutPulse();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    // Said when a device is opened (unless no sound was chosen).
    if (message) *message = std::string("no audio: ") + SDL_GetError();
    return nullptr;
  }
  return std::make_unique<SdlAudio>(extraLatencyMs);
}

}  // namespace host
