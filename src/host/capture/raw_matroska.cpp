#include "host/capture/raw_matroska.h"

namespace host {

namespace {

// Sizes as eight-byte numbers: always valid, never recounted.
std::string size8(uint64_t n) {
  std::string out(8, '\0');
  out[0] = 0x01;
  for (int i = 7; i >= 1; --i, n >>= 8) out[size_t(i)] = char(n & 0xFF);
  return out;
}

std::string unsignedBytes(uint64_t v) {
  std::string out;
  do {
    out.insert(out.begin(), char(v & 0xFF));
    v >>= 8;
  } while (v);
  return out;
}

std::string element(const std::string& id, const std::string& data) { return id + size8(data.size()) + data; }
std::string number(const std::string& id, uint64_t v) { return element(id, unsignedBytes(v)); }

}  // namespace

std::string rawMatroskaHeader(int width, int height, const char fourcc[4]) {
  std::string ebml = element("\x1A\x45\xDF\xA3", number("\x42\x86", 1) + number("\x42\xF7", 1) +
                                                     number("\x42\xF2", 4) + number("\x42\xF3", 8) +
                                                     element("\x42\x82", "matroska") + number("\x42\x87", 4) +
                                                     number("\x42\x85", 2));
  std::string info = element("\x15\x49\xA9\x66", number(std::string("\x2A\xD7\xB1", 3), 1000) +
                                                     element("\x4D\x80", "kavro") + element("\x57\x41", "kavro"));
  std::string video = element("\xE0", number("\xB0", uint64_t(width)) + number("\xBA", uint64_t(height)) +
                                           element("\x2E\xB5\x24", std::string(fourcc, 4)));
  std::string track = element("\xAE", number("\xD7", 1) + number("\x73\xC5", 1) + number("\x83", 1) +
                                          element("\x86", "V_UNCOMPRESSED") + number("\x9C", 0) + video);
  std::string tracks = element("\x16\x54\xAE\x6B", track);
  return ebml + "\x18\x53\x80\x67" + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + info + tracks;
}

std::string rawMatroskaBlock(uint64_t microseconds, size_t pictureBytes) {
  std::string time = number("\xE7", microseconds);
  // Track 1, at the cluster's own time, a key frame.
  std::string blockHead = std::string("\x81\x00\x00\x80", 4);
  uint64_t blockSize = blockHead.size() + pictureBytes;
  std::string block = "\xA3" + size8(blockSize) + blockHead;
  return "\x1F\x43\xB6\x75" + size8(time.size() + 1 + 8 + blockSize) + time + block;
}

}  // namespace host
