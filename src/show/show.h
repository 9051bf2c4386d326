// The program-wide objects of the show, owned by the main sequence and used
// by the sections, the presenter and the pacer: the two frame pictures, the full-screen picture buffer,
// the open file library and the music handles.
#pragma once

#include <cstdint>

#include "library/file_library.h"
#include "sound/sound_system.h"

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 200;
constexpr int kPicturePixels = kPictureWidth * kPictureHeight;  // 64000
constexpr uint16_t kColorKey = 0x07E0;

// One zero-filled allocation of two pictures: BackBuffer then SecondBuffer,
// together one 320 x 400 picture. Null before start-up step 14 and after
// releaseAll.
extern uint16_t* FrameArea;
extern uint16_t* BackBuffer;
extern uint16_t* SecondBuffer;
// The one full-screen picture outside FrameArea (warning picture, then the
// water background).
extern uint16_t PictureBuffer[kPicturePixels];

extern FileLibrary* library;  // null until open
extern SongHandle currentSong;
extern PlayHandle currentPlay;
extern PlayStatus playStatus;  // every status query overwrites it
extern bool loopSong;          // always off

// The program's one pseudo-random generator: state = state * 1103515245 +
// 12345, returns (state >> 16) & 0x7FFF. State starts at 1, never reseeded.
uint32_t nextRandom();
// Back to the state it starts in (a show played again from its start).
void rewindRandom();
