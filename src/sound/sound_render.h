// The mixing side of the sound system, as the audio output calls it.
#pragma once

#include <cstdint>

// Fills frameCount interleaved stereo frames with the playing module, or
// with silence when none plays or it has ended. The output calls it from
// its own thread (or from idle() on the virtual clock); tests call it to
// see what is mixed.
void renderSoundFrames(int16_t* stereoFrames, int frameCount, void* user);
