// The water of section two: two integer height fields carrying a damped
// wave, and the refraction of the background picture through it.
#pragma once

#include <cstdint>

constexpr int kFieldCells = 320 * 200;
constexpr int32_t kDropHeight = -12700;

using HeightField = int32_t[kFieldCells];

extern HeightField RippleFields[2];
// After a step: the newest generation and the one before it.
extern int32_t* currentField;
extern int32_t* previousField;

void resetRipple();
// One step: dropRandom, then propagateRipple.
void rippleStep();
// One random draw; one in ten also drops into currentField (two more draws:
// row, then column).
void dropRandom();
// Exchange the roles, clear the new field's rows 0 and 199 and compute it
// from the two before.
void propagateRipple();
// Rows 1 to 198 of destination from `background` (PictureBuffer in the show)
// sampled through the slope of currentField. Rows 0 and 199 are untouched;
// the two pictures must not overlap.
void refract(uint16_t* destination);
void refractFrom(uint16_t* destination, const uint16_t* background);
