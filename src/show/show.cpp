/*
 * Holds the show's shared state and a repeatable random sequence.
 */
#include "show/show.h"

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
  // Unsigned, so overflow wraps as intended; from state 1 the first result is 16838.
  randomState = randomState * 1103515245u + 12345u;
  return (randomState >> 16) & 0x7FFF;
}

void rewindRandom() { randomState = 1; }
