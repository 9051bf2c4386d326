#include "sound/xm_check.h"

#include <cstring>

namespace {

uint32_t read16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t read32(const uint8_t* p) { return read16(p) | read16(p + 2) << 16; }

constexpr uint64_t kSampleHeaderBytes = 40;  // what the player reads per sample
constexpr uint32_t kMaxSamples = 16;

}  // namespace

// Walks the 1.04 layout as the player reads it: patterns (header length plus
// packed size), then each instrument's header, its sample headers and their
// data. Layouts the walk does not know are passed on unchecked.
bool xmCompleteOrForeign(const uint8_t* bytes, size_t size) {
  static const char kSignature[] = "Extended Module: ";
  const size_t signatureLength = sizeof kSignature - 1;
  if (size < signatureLength || std::memcmp(bytes, kSignature, signatureLength) != 0) return true;
  // Offsets are 64-bit, so no header field can wrap one back into range.
  auto fits = [size](uint64_t at, uint64_t length) { return at + length <= size; };
  if (!fits(0, 80)) return false;
  if (read16(bytes + 58) != 0x0104) return true;
  const uint64_t headerSize = read32(bytes + 60);
  const uint32_t patterns = read16(bytes + 70);
  const uint32_t instruments = read16(bytes + 72);
  uint64_t at = 60 + headerSize;
  for (uint32_t i = 0; i < patterns; ++i) {
    if (!fits(at, 9)) return false;
    at += uint64_t(read32(bytes + at)) + read16(bytes + at + 7);
  }
  for (uint32_t i = 0; i < instruments; ++i) {
    if (!fits(at, 29)) return false;
    const uint64_t instrumentSize = read32(bytes + at);
    const uint32_t samples = read16(bytes + at + 27);
    if (samples > kMaxSamples) return true;
    at += instrumentSize;
    uint64_t dataBytes = 0;
    for (uint32_t s = 0; s < samples; ++s) {
      if (!fits(at, kSampleHeaderBytes)) return false;
      uint64_t length = read32(bytes + at);
      bool adpcm = bytes[at + 17] == 0xAD;
      dataBytes += adpcm ? 16 + (length + 1) / 2 : length;
      at += kSampleHeaderBytes;
    }
    at += dataBytes;
  }
  return at <= size;
}
