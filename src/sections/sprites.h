// The animated figure of section three and its shadow.
#pragma once

#include <cstdint>

#include "show/asset_table.h"

constexpr int kSpriteWidth = showAsset("fluteboy.dat").width;  // 86 x 109
constexpr int kSpriteHeight = showAsset("fluteboy.dat").height;
constexpr int kSpritePixels = kSpriteWidth * kSpriteHeight;          // 9374
constexpr int kSpriteFrameCount = showAsset("fluteboy.dat").frames;  // 19

extern uint16_t SpriteFrames[kSpriteFrameCount * kSpritePixels];
// Passes of section three so far; never reset.
extern uint32_t spriteClock;

// A new frame every second pass, a full cycle every 38.
inline int spriteFrame(uint32_t clock) { return static_cast<int>((clock / 2) % kSpriteFrameCount); }

// Opaque copy of the non-key pixels of frame into BackBuffer at (x, y).
void drawSprite(int frame, int x, int y);
// Halves every BackBuffer pixel under a non-key pixel of frame at (x, y).
void drawSpriteShadow(int frame, int x, int y);
