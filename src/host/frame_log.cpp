// The frame log: one line per presented picture, so a run can be compared
// with another frame by frame.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "files/safe_file.h"
#include "host/host.h"

namespace platform {

namespace {

// Written under a scratch name and renamed into place at the end, or
// straight to a terminal. Each line goes out in one write, so a run that
// is killed leaves only whole lines.
files::OutputFile logFile;
bool logOpen = false;
uint64_t presents = 0;

void writeLogLine(const std::string& line) {
  if (!logOpen || logFile.failed()) return;
  if (!logFile.write(line.data(), line.size())) {
    std::fprintf(stderr, "kavro: cannot write the frame log '%s': %s\n", logFile.path().c_str(),
                 logFile.error().c_str());
  }
}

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
  std::string why;
  if (!logFile.begin(path, &why, true)) {
    *message = "cannot write the frame log '" + path + "': " + why;
    return false;
  }
  logOpen = true;
  presents = 0;
  writeLogLine("# n ms position row hash\n");
  return true;
}

void closeFrameLog() {
  logFile.abandon();
  logOpen = false;
}

bool finishFrameLog() {
  if (!logOpen) return true;
  logOpen = false;
  bool failedBefore = logFile.failed();  // already reported when it happened
  std::string why;
  if (logFile.commit(&why)) return true;
  if (!failedBefore) {
    std::fprintf(stderr, "kavro: cannot write the frame log '%s': %s\n", logFile.path().c_str(), why.c_str());
  }
  return false;
}

std::string frameLogScratchPath() { return logOpen ? logFile.scratchPath() : std::string(); }

void notePresent(const uint16_t* source, int32_t position, int32_t row) {
  if (!logOpen || !source) return;
  std::string line = frameLogLine(presents++, hostMicroseconds() / 1000, position, row, source);
  writeLogLine(line);
}

}  // namespace platform
