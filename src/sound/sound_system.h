// The program's view of its sound kit: modules, play status, timer.
#pragma once

#include <cstdint>

struct Song;
struct Playback;
using SongHandle = Song*;  // null: the load failed
using PlayHandle = Playback*;

struct PlayStatus {
  uint32_t position;  // place in the order list
  uint32_t pattern;
  uint32_t row;
  uint32_t sync;
  uint32_t loopCount;
};

struct SoundDeviceInfo {
  const char* cardName;
  uint32_t port;
  uint32_t irq;
  uint32_t dma;
};

using TimerCallback = void (*)();

// A module the show waits in, and how many order positions it must have.
struct ModuleNeed {
  const char* fileName;
  int positions;
};

struct SoundSystem {
  static bool start();
  static bool runSetupDialog();
  static bool initDevice();
  static SoundDeviceInfo deviceInfo();
  // The modules the show waits in: a load of one that is shorter says so
  // (the show would wait at the end of its music).
  static void expectPositions(const ModuleNeed* needs, int count);
  static SongHandle loadSong(const char* fileName);
  static PlayHandle playSong(SongHandle song, bool loop);
  // Position and row of what is heard now.
  static void queryStatus(PlayHandle play, PlayStatus* status);
  static void stopSong(PlayHandle play);
  static void freeSong(SongHandle song);
  // rateMilliHertz 1000000: 1000 calls a second.
  static bool installTickCallback(uint32_t rateMilliHertz, bool displaySync, TimerCallback first, TimerCallback second,
                                  TimerCallback third);
  static void removeTickCallbacks();
  static void shutdown();
  // True in an unattended run (no one can press Esc) whose music has been
  // over for a second while the show still waits; the first time it says
  // why on standard error. The pacer calls it every pass and then ends the
  // show through panicShutdown.
  static bool watchForEnd();
};
