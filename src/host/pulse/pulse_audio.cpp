// A PulseAudio playback stream (PipeWire's Pulse server speaks the same):
// unlike SDL it says how far the listener is behind what was handed over,
// so the heard frame follows the server's real buffer, whatever its size.
//
// The stream runs on libpulse's own thread; the machine's render is called
// there with the thread's lock held, so lock() is that lock.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/notice.h"
#include "host/pulse/pulse_audio.h"
#include "host/pulse/pulse_clock.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

// What we ask the server to hold: about two SDL callbacks' worth. The
// server may give another size (PULSE_LATENCY_MSEC overrides it); what it
// holds is measured, not assumed.
constexpr int kTargetLatencyMs = 40;
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 49170;
constexpr int kMaxWriteFrames = 4096;
// A server that accepts the connection and never answers is given this
// long; a working one answers in milliseconds.
constexpr uint64_t kAnswerMicros = 1500000;
// The heard frame standing still this long while the stream plays: the
// server stopped (a stopped process, a stuck machine). The clock takes over.
constexpr uint64_t kStallMicros = 500000;
constexpr uint8_t kEscPressed = 0x01, kEscReleased = 0x81;

bool escapePressed() {
  uint8_t scan = lastScanCode();
  return scan == kEscPressed || scan == kEscReleased;
}

uint64_t monotonicMicros() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void copyName(char (&to)[64], const char* from) { std::snprintf(to, sizeof to, "%s", from ? from : ""); }

enum class ServerWait { kDone, kFailed, kLate, kEscape };

// Waits, the loop's lock held, until state() says done (1) or failed (-1),
// for kAnswerMicros at most. The machine's housekeeping goes on meanwhile
// (window, terminal, signals), and Esc ends the wait: nothing the viewer
// does waits on a sound server.
template <typename State>
ServerWait waitForServer(pa_threaded_mainloop* loop, State state) {
  // The program's clock, so idle() knows this loop watches the time too
  // (the server's answer comes on its own thread and ends no sleep).
  uint64_t deadline = programMicroseconds() + kAnswerMicros;
  for (;;) {
    int now = state();
    if (now > 0) return ServerWait::kDone;
    if (now < 0) return ServerWait::kFailed;
    if (programMicroseconds() >= deadline) return ServerWait::kLate;
    pa_threaded_mainloop_unlock(loop);
    idle();
    bool escape = escapePressed();
    pa_threaded_mainloop_lock(loop);
    if (escape) return ServerWait::kEscape;
  }
}

class PulseAudio final : public AudioBackend {
 public:
  PulseAudio(pa_threaded_mainloop* loop, pa_context* context) : loop_(loop), context_(context) {}

  ~PulseAudio() override {
    close();
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }

  // The server's own default sink: Pulse moves the stream where the user wants.
  void list(AudioDeviceList* out) override { out->count = 0; }

  bool open(int deviceIndex, int rate, AudioRender render, void* user, AudioOutputInfo* opened) override {
    close();
    if (deviceIndex >= 0) {
      std::fprintf(stderr, "audio: no output device %d\n", deviceIndex);
      return false;
    }
    rate = std::clamp(rate > 0 ? rate : 44100, kLowestRate, kHighestRate);
    pa_sample_spec spec{PA_SAMPLE_S16NE, uint32_t(rate), 2};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(uint64_t(kTargetLatencyMs) * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);

    pa_threaded_mainloop_lock(loop_);
    render_ = render;
    user_ = user;
    rate_ = rate;
    written_ = 0;
    lastHeard_ = 0;
    lostAt_ = 0;
    onClock_ = stalled_ = false;
    movedAt_ = 0;
    resumedAt_ = 0;
    stream_ = pa_stream_new(context_, "Kavro", &spec, nullptr);
    bool ok = stream_ != nullptr;
    if (ok) {
      pa_stream_set_state_callback(stream_, &PulseAudio::streamState, this);
      pa_stream_set_write_callback(stream_, &PulseAudio::writable, this);
      auto flags =
          pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
      ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0;
    }
    std::string why = pa_strerror(pa_context_errno(context_));
    if (ok) {
      ServerWait wait = waitForServer(loop_, [&] {
        pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY ? 1 : PA_STREAM_IS_GOOD(state) ? 0 : -1;
      });
      ok = wait == ServerWait::kDone;
      why = wait == ServerWait::kLate     ? "the sound server did not open the stream in time"
            : wait == ServerWait::kEscape ? "Esc pressed while the stream opened"
                                          : pa_strerror(pa_context_errno(context_));
    }
    if (!ok) {
      hostSoundNotice("no sound (" + why + ")");
      dropStream();
      pa_threaded_mainloop_unlock(loop_);
      return false;
    }
    std::string name = "PulseAudio";
    if (const char* sink = pa_stream_get_device_name(stream_)) name += std::string(": ") + sink;
    pa_threaded_mainloop_unlock(loop_);
    if (opened) {
      copyName(opened->name, name.c_str());
      opened->rate = rate_;
      opened->device = true;
    }
    return true;
  }

  uint64_t framesHeard() override {
    pa_threaded_mainloop_lock(loop_);
    uint64_t heard = lastHeard_;
    uint64_t now = monotonicMicros();
    if (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      // The server went away: the music is still mixed in step with the
      // clock, unheard, so the show keeps its time and ends.
      if (!onClock_) {
        startClock(now);
        hostNotice("the sound server went away; the show goes on without sound");
      }
      heard = followClock(now);
    } else if (stream_ && onClock_) {
      heard = followClock(now);
    } else if (stream_) {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
        heard = framesHeardAfter(written_, negative ? 0 : latency, rate_) + resumedAt_;
        // Interpolated timing can wobble by a few frames: what was heard never goes back.
        heard = std::max(heard, lastHeard_);
      }
      // A corked stream (a pause) stands still on purpose.
      if (heard > lastHeard_ || movedAt_ == 0 || pa_stream_is_corked(stream_) == 1) {
        lastHeard_ = heard;
        movedAt_ = now;
      } else if (now - movedAt_ >= kStallMicros) {
        // Nothing heard for a while: the server stopped taking sound.
        // The show must not wait for it.
        startClock(now);
        stalled_ = true;
        hostNotice("the sound server stopped answering; the show goes on without sound until it does");
        heard = followClock(now);
      }
    }
    pa_threaded_mainloop_unlock(loop_);
    return heard;
  }

  void lock() override { pa_threaded_mainloop_lock(loop_); }
  void unlock() override { pa_threaded_mainloop_unlock(loop_); }

  void close() override {
    pa_threaded_mainloop_lock(loop_);
    dropStream();
    pa_threaded_mainloop_unlock(loop_);
  }

 private:
  void dropStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Under the lock: from now the heard frame follows the clock from where
  // it stood, and the main thread mixes the music as it is due.
  void startClock(uint64_t now) {
    onClock_ = true;
    lostAt_ = now;
    lostBase_ = lastHeard_;
  }

  uint64_t followClock(uint64_t now) {
    uint64_t due = lostBase_ + (now - lostAt_) * uint64_t(rate_) / 1000000;
    while (due > lastHeard_) {
      size_t frames = size_t(std::min<uint64_t>(due - lastHeard_, kMaxWriteFrames));
      block_.assign(frames * 2, 0);
      if (render_) render_(block_.data(), int(frames), user_);
      lastHeard_ += frames;
    }
    return lastHeard_;
  }

  static void streamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudio*>(self)->loop_, 0);
  }

  // On libpulse's thread, its lock held: the server wants `bytes` more.
  static void writable(pa_stream* stream, size_t bytes, void* self) {
    auto* audio = static_cast<PulseAudio*>(self);
    if (audio->stalled_) {
      // The server wants sound again. The music goes on from where the
      // clock brought it; what the server still held from before is
      // dropped, so the listener hears no stale piece. The heard frame
      // holds while the new sound crosses the server's buffer: no jump.
      pa_stream_flush(stream, nullptr, nullptr);
      audio->stalled_ = audio->onClock_ = false;
      audio->resumedAt_ += audio->lastHeard_ - audio->lostBase_;
      audio->movedAt_ = 0;
      hostNotice("the sound server answers again; the sound is back");
    } else if (audio->onClock_) {
      return;  // the server went away for good: the clock mixes
    }
    size_t frames = std::min<size_t>(bytes / 4, kMaxWriteFrames);
    while (frames > 0) {
      audio->block_.assign(frames * 2, 0);
      if (audio->render_) audio->render_(audio->block_.data(), int(frames), audio->user_);
      if (pa_stream_write(stream, audio->block_.data(), frames * 4, nullptr, 0, PA_SEEK_RELATIVE) != 0) return;
      audio->written_ += frames;
      bytes -= frames * 4;
      frames = std::min<size_t>(bytes / 4, kMaxWriteFrames);
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  pa_stream* stream_ = nullptr;
  AudioRender render_ = nullptr;
  void* user_ = nullptr;
  int rate_ = 44100;
  uint64_t written_ = 0;                // frames handed to the server (libpulse's thread, under its lock)
  uint64_t lastHeard_ = 0;              // under the lock
  uint64_t lostAt_ = 0, lostBase_ = 0;  // the server gone: when the clock took over, and from where
  bool onClock_ = false;                // under the lock: the clock, not the server, says what is heard
  bool stalled_ = false;                // ... because the server stopped answering; it may come back
  uint64_t movedAt_ = 0;                // when the heard frame last moved on (0: not yet measured)
  uint64_t resumedAt_ = 0;              // frames the clock played while the server was stopped: the
                                        // music's frames run that far ahead of the stream's
  std::vector<int16_t> block_;
};

void contextState(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

}  // namespace

std::unique_ptr<AudioBackend> makePulseAudio(std::string* message, SoundServer* server) {
  SoundServer answer = SoundServer::kNone;
  auto refuse = [&](const std::string& why) -> std::unique_ptr<AudioBackend> {
    if (message) *message = why;
    if (server) *server = answer;
    return nullptr;
  };
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  if (!loop) return refuse("no sound server: out of memory");
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Kavro");
  pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "game");
  pa_context* context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "Kavro", properties);
  pa_proplist_free(properties);
  if (!context) {
    pa_threaded_mainloop_free(loop);
    return refuse("no sound server: out of memory");
  }
  pa_context_set_state_callback(context, contextState, loop);
  // Only a server that is already there: starting one is not ours to do.
  bool ok = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0 &&
            pa_threaded_mainloop_start(loop) == 0;
  std::string why;
  if (ok) {
    pa_threaded_mainloop_lock(loop);
    ServerWait wait = waitForServer(loop, [&] {
      pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY ? 1 : PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
    });
    ok = wait == ServerWait::kDone;
    if (wait == ServerWait::kFailed) why = pa_strerror(pa_context_errno(context));
    if (wait == ServerWait::kLate) {
      why = "the server did not answer in " + std::to_string(kAnswerMicros / 1000) + " ms";
      answer = SoundServer::kSilent;
    }
    if (wait == ServerWait::kEscape) {
      why = "Esc pressed while waiting for it";
      answer = SoundServer::kEscape;
    }
    pa_threaded_mainloop_unlock(loop);
  } else {
    why = pa_strerror(pa_context_errno(context));
  }
  if (!ok) {
    pa_threaded_mainloop_stop(loop);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    return refuse("no sound server: " + why);
  }
  if (server) *server = SoundServer::kAnswered;
  return std::make_unique<PulseAudio>(loop, context);
}

}  // namespace host
