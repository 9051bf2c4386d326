// The frame log: one line per presented picture, so a run can be compared
// with another frame by frame.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace platform {

namespace {

std::FILE* logFile = nullptr;
uint64_t presents = 0;

constexpr int kSourceBytes = 320 * 200 * 2;

}  // namespace

uint64_t fnv1a64(const void* data, size_t bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source) {
  // Hash the pixels as little-endian bytes, whatever the host's byte order.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < kSourceBytes / 2; ++i) {
    hash = (hash ^ (source[i] & 0xFF)) * 0x100000001b3ull;
    hash = (hash ^ (source[i] >> 8)) * 0x100000001b3ull;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId32 " %" PRId32 " %016" PRIx64 "\n", n, ms,
                position, row, hash);
  return line;
}

bool openFrameLog(const std::string& path, std::string* message) {
  closeFrameLog();
  logFile = std::fopen(path.c_str(), "w");
  if (!logFile) {
    *message = "cannot write the frame log '" + path + "': " + std::strerror(errno);
    return false;
  }
  std::fputs("# n ms position row hash\n", logFile);
  presents = 0;
  return true;
}

void closeFrameLog() {
  if (logFile) std::fclose(logFile);
  logFile = nullptr;
}

void notePresent(const uint16_t* source, int32_t position, int32_t row) {
  if (!logFile || !source) return;
  std::string line = frameLogLine(presents++, hostMicroseconds() / 1000, position, row, source);
  std::fputs(line.c_str(), logFile);
}

}  // namespace platform
