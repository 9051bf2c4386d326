/*
 * Holds the state that start-up fills and the show works on: the picture buffers, the file
 * library, the song and its play status. startSection sets the music going and restarts the frame
 * pacer, and releaseAll gives buffers, library and song back.
 */
#include "app/show.h"

#include <cstdlib>

#include "sound/sound_system.h"
#include "timing/frame_pacer.h"

uint16_t* FrameArea = nullptr;
uint16_t* BackBuffer = nullptr;
uint16_t* SecondBuffer = nullptr;
uint16_t PictureBuffer[kPicturePixels];
FileLibrary* library = nullptr;
SongHandle currentSong = nullptr;
PlayHandle currentPlay = nullptr;
PlayStatus playStatus = {};
bool loopSong = false;

static uint32_t randomState = 1;

uint32_t nextRandom() {
  // From state 1 the first result is 16838; results stay within 0 to 32767.
  randomState = randomState * 1103515245u + 12345u;
  return (randomState >> 16) & 0x7FFF;
}

void startSection(bool startSong) {
  if (startSong) currentPlay = currentSong != nullptr ? SoundSystem::playSong(currentSong, loopSong) : nullptr;
  // Without a playing song the section sees position 0 and waits for Esc.
  if (currentPlay == nullptr)
    playStatus = {};
  else
    SoundSystem::queryStatus(currentPlay, &playStatus);
  FramePacer::start();
}

void releaseAll() {
  std::free(FrameArea);
  FrameArea = nullptr;
  // Both point into the FrameArea block, so they are cleared, not freed.
  BackBuffer = nullptr;
  SecondBuffer = nullptr;
  if (library != nullptr) {
    library->close();
    delete library;
    library = nullptr;
  }
  SoundSystem::removeTickCallbacks();
  if (currentSong != nullptr) SoundSystem::freeSong(currentSong);
  currentSong = nullptr;
  SoundSystem::shutdown();
}
