// The SDL2 audio device, played through SDL's dummy driver (a device that
// takes the sound in real time and plays nothing), and the heard-frame
// estimate behind the play status.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "host/sdl/sdl_audio_clock.h"
#include "host/sdl/sdl_backends.h"

namespace {

using host::estimateFramesHeard;

TEST(FramesHeard, FollowsTheCallbacksWithTheDeviceLatency) {
  struct Case {
    uint64_t handed, chunk, buffered, elapsed, heard;
  } cases[] = {
      {0, 0, 1024, 0, 0},              // nothing handed yet
      {1024, 1024, 1024, 500, 0},      // first buffer still queued
      {2048, 1024, 1024, 0, 0},        // first buffer starts playing
      {4096, 1024, 1024, 0, 2048},     // right after a callback
      {4096, 1024, 1024, 300, 2348},   // moving on in real time
      {4096, 1024, 1024, 9000, 3072},  // a late callback: wait at what was handed
      {uint64_t(1) << 40, 512, 2048, 100, (uint64_t(1) << 40) - 2460},
  };
  for (const Case& c : cases)
    EXPECT_EQ(estimateFramesHeard(c.handed, c.chunk, c.buffered, c.elapsed), c.heard)
        << c.handed << " " << c.chunk << " " << c.buffered << " " << c.elapsed;
}

TEST(SdlAudio, NullWithMessageWhenSdlHasNoAudio) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::string message;
  EXPECT_EQ(host::makeSdlAudio(&message), nullptr);
  EXPECT_NE(message.find("no audio"), std::string::npos) << message;
  unsetenv("SDL_AUDIODRIVER");
}

struct Listener {
  std::atomic<uint64_t> frames{0};
  std::atomic<int> lastCount{0};
};

void renderRamp(int16_t* stereoFrames, int frameCount, void* user) {
  auto* listener = static_cast<Listener*>(user);
  for (int i = 0; i < frameCount * 2; ++i) stereoFrames[i] = int16_t(i);
  listener->lastCount = frameCount;
  listener->frames += uint64_t(frameCount);
}

TEST(SdlAudio, DummyDevicePullsStereoBlocksAndLockHoldsThem) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string message;
  auto audio = host::makeSdlAudio(&message);
  ASSERT_NE(audio, nullptr) << message;
  machine::AudioDeviceList devices;
  audio->list(&devices);
  EXPECT_GE(devices.count, 0);
  EXPECT_LE(devices.count, machine::kMaxAudioDevices);

  Listener listener;
  machine::AudioOutputInfo info{};
  EXPECT_FALSE(audio->open(999, 44100, renderRamp, &listener, &info));
  ASSERT_TRUE(audio->open(-1, 44100, renderRamp, &listener, &info));
  EXPECT_TRUE(info.device);
  EXPECT_EQ(info.rate, 44100);
  EXPECT_GT(std::string(info.name).size(), 0u);

  SDL_Delay(300);
  uint64_t rendered = listener.frames;
  EXPECT_GT(rendered, 0u);
  EXPECT_EQ(listener.lastCount, 1024);
  uint64_t heard = audio->framesHeard();
  EXPECT_LE(heard, listener.frames.load());
  EXPECT_GT(heard, 0u);
  SDL_Delay(50);
  EXPECT_GE(audio->framesHeard(), heard);

  // While locked no block is rendered.
  audio->lock();
  uint64_t atLock = listener.frames;
  SDL_Delay(100);
  EXPECT_EQ(listener.frames.load(), atLock);
  audio->unlock();
  SDL_Delay(100);
  EXPECT_GT(listener.frames.load(), atLock);

  audio->close();
  uint64_t atClose = listener.frames;
  SDL_Delay(100);
  EXPECT_EQ(listener.frames.load(), atClose);
  unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
