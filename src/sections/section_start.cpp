#include "sections/sections.h"
#include "sections/section_one.h"
#include "sections/sprites.h"
#include "show/show.h"
#include "sound/sound_system.h"
#include "timing/frame_pacer.h"

void startSection(bool startSong) {
  if (startSong) currentPlay = currentSong != nullptr ? SoundSystem::playSong(currentSong, loopSong) : nullptr;
  // Without a playing song the section sees position 0 and waits for Esc.
  if (currentPlay == nullptr)
    playStatus = {};
  else
    SoundSystem::queryStatus(currentPlay, &playStatus);
  FramePacer::start();
}

void rewindShowState() {
  rewindRandom();
  spriteClock = 0;
  logoPlace = {56, 50};
}
