// The sine-warp magnification field of section one and the packed-coordinate
// texture pass that section three reuses for its tunnel.
#pragma once

#include <cstdint>

#include "show/asset_table.h"

constexpr int kWarpColumns = 512;
constexpr int kWarpRows = 400;
constexpr int kWarpCells = kWarpColumns * kWarpRows;
constexpr int kWarpPathSteps = 256;
constexpr int kTextureSize = showAsset("p1_txtr.raw").width;  // 256, both textures
static_assert(showAsset("p3_txtr.raw").width == kTextureSize && showAsset("p1_txtr.raw").height == kTextureSize);
constexpr double kPi = 3.14159265358979;

// Column-major: cell (i, j) is element i * 400 + j.
extern uint8_t WarpTableU[kWarpCells];
extern uint8_t WarpTableV[kWarpCells];
// The same cells packed as TexCoordMap holds them and row-major: cell
// (i, j) is element j * 512 + i, V << 8 | U.
extern uint16_t WarpCoords[kWarpCells];
extern uint16_t WarpPathX[kWarpPathSteps];
extern uint16_t WarpPathY[kWarpPathSteps];
// Row-major per screen pixel: texture row in the high byte, column in the low.
extern uint16_t TexCoordMap[320 * 200];
// Row-major: texel (u, v) is element v * 256 + u.
extern uint16_t Texture256[kTextureSize * kTextureSize];

extern uint8_t pathStep;
extern uint8_t scrollU;
extern uint8_t scrollV;

void buildWarpTables();
void buildWarpPath();
void stepWarp();
void renderWarpCoords();
// Every BackBuffer pixel from Texture256 through TexCoordMap and the scroll.
void mapTexture();
// The same pass into any 320 x 200 picture.
void mapTextureInto(uint16_t* destination);
// The warp's frame at the current pathStep, straight from WarpCoords: the
// picture renderWarpCoords and mapTexture give, without TexCoordMap.
void mapWarp();
void mapWarpInto(uint16_t* destination);
// mapTextureInto with each pixel then scaled by its light level (a light
// map's entry: a level 0..31 times 32), in one pass.
void mapLitTextureInto(uint16_t* destination, const uint16_t* light);
