// All trigonometry happens here at build time; a frame is one texel read
// per pixel, through the packed table read in place.
#include "sections/warp.h"

#include <cmath>
#include <cstring>

#include "pixel/fade_table.h"
#include "pixel/pixel_clones.h"
#include "show/show.h"

uint8_t WarpTableU[kWarpCells];
uint8_t WarpTableV[kWarpCells];
uint16_t WarpPathX[kWarpPathSteps];
uint16_t WarpPathY[kWarpPathSteps];
uint16_t WarpCoords[kWarpCells];
uint16_t TexCoordMap[320 * 200];
uint16_t Texture256[kTextureSize * kTextureSize];

uint8_t pathStep = 0;
uint8_t scrollU = 0;
uint8_t scrollV = 0;

namespace {
// Truncate toward zero, keep the low byte (negatives in two's complement).
uint8_t lowByte(double value) { return static_cast<uint8_t>(static_cast<int32_t>(value)); }
}  // namespace

void buildWarpTables() {
  // The row factors once, not once a cell.
  double rowFactor[kWarpRows];
  for (int j = 0; j < kWarpRows; ++j) rowFactor[j] = std::sin((j * kPi) * 0.005) + 1;
  for (int i = 0; i < kWarpColumns; ++i) {
    const double b = std::sin((i * kPi) * 0.00390625) + 1;
    for (int j = 0; j < kWarpRows; ++j) {
      const double a = rowFactor[j];
      const double c = (a * b) * 0.125 + 0.5;
      const double d = (1 - c) * 128;
      WarpTableU[i * kWarpRows + j] = lowByte(i * c + d);
      WarpTableV[i * kWarpRows + j] = lowByte(c * j + d);
    }
  }
  for (int j = 0; j < kWarpRows; ++j)
    for (int i = 0; i < kWarpColumns; ++i)
      WarpCoords[j * kWarpColumns + i] =
          static_cast<uint16_t>(WarpTableV[i * kWarpRows + j] << 8 | WarpTableU[i * kWarpRows + j]);
}

void buildWarpPath() {
  for (int k = 0; k < kWarpPathSteps; ++k) {
    const double theta = (k * kPi) * 0.0078125;
    WarpPathX[k] = static_cast<uint16_t>(static_cast<int32_t>((std::cos(theta) + 1) * 96));
    WarpPathY[k] = static_cast<uint16_t>(static_cast<int32_t>((std::sin(theta) + 1) * 100));
  }
}

void stepWarp() {
  pathStep = static_cast<uint8_t>(pathStep + 1);
  const double theta = (pathStep * kPi) * 0.0078125;
  scrollU = lowByte((std::cos(theta) + 1) * 127);
  scrollV = lowByte((std::sin(theta) + 1) * 127);
}

void renderWarpCoords() {
  // The window of the packed table at the path's offset, a row at a time.
  const int ox = WarpPathX[pathStep];
  const int oy = WarpPathY[pathStep];
  for (int y = 0; y < 200; ++y)
    std::memcpy(TexCoordMap + y * 320, WarpCoords + (oy + y) * kWarpColumns + ox, 320 * sizeof(uint16_t));
}

namespace {
// One texel per pixel for 200 rows of 320 coordinates, `stride` apart,
// moved by the scroll; each finished row goes through finish(row, n) while
// it is still in the first-level cache (n: the row's first pixel).
template <typename Finish>
[[gnu::always_inline]] inline void fetchRows(uint16_t* destination, const uint16_t* coordinates, int stride,
                                             Finish finish) {
  // Both scrolls at once in 16 bits: each byte wraps on its own once the
  // other byte's carry is masked off. The index pass runs as vectors; the
  // texel fetches cannot.
  const uint16_t du = scrollU;
  const uint16_t dv = static_cast<uint16_t>(scrollV << 8);
  const uint16_t* __restrict texture = Texture256;
  uint16_t index[320];
  for (int row = 0; row < 200; ++row) {
    const uint16_t* __restrict coords = coordinates + row * stride;
    for (int x = 0; x < 320; ++x) {
      const uint16_t t = coords[x];
      index[x] =
          static_cast<uint16_t>((static_cast<uint16_t>(t + dv) & 0xFF00) | (static_cast<uint16_t>(t + du) & 0x00FF));
    }
    uint16_t* __restrict out = destination + row * 320;
    // Unrolled: the fetches of eight pixels in flight at once.
#pragma GCC unroll 8
    for (int x = 0; x < 320; ++x) out[x] = texture[index[x]];
    finish(out, row * 320);
  }
}
}  // namespace

KAVRO_PIXEL_CLONES
void mapTextureInto(uint16_t* destination) {
  fetchRows(destination, TexCoordMap, 320, [](uint16_t*, int) {});
}

KAVRO_PIXEL_CLONES
void mapWarpInto(uint16_t* destination) {
  // The packed table read in place, at the path's offset: no map copied.
  const uint16_t* window = WarpCoords + WarpPathY[pathStep] * kWarpColumns + WarpPathX[pathStep];
  fetchRows(destination, window, kWarpColumns, [](uint16_t*, int) {});
}

KAVRO_PIXEL_CLONES
void mapLitTextureInto(uint16_t* destination, const uint16_t* light) {
  fetchRows(destination, TexCoordMap, 320, [light](uint16_t* __restrict out, int first) {
    const uint16_t* __restrict levels = light + first;
    for (int x = 0; x < 320; ++x) out[x] = scalePixelBy(out[x], static_cast<uint16_t>(levels[x] << 6));
  });
}

void mapTexture() { mapTextureInto(BackBuffer); }
void mapWarp() { mapWarpInto(BackBuffer); }
