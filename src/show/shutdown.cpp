/*
 * Gives back what the show holds, nulling the frame, library and song pointers so that a repeated
 * call frees none of them twice.
 */
#include "show/shutdown.h"

#include <cstdlib>

#include "machine/platform.h"
#include "show/show.h"
#include "sound/sound_system.h"

void releaseAll() {
  std::free(FrameArea);
  FrameArea = nullptr;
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

void panicShutdown() {
  // Must come first: releaseAll frees the song and expects it stopped.
  SoundSystem::stopSong(currentPlay);
  releaseAll();
  machine::setTextMode();
  machine::writeStandardOutput("User panic!!!!!! - Brought to you by Brenn Vaskor\r\n");
  machine::exitProgram(1);
}
