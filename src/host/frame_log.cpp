// The frame log: one line per presented picture, so a run can be compared
// with another frame by frame. A picture's hash is XXH3-64 of its 128,000
// bytes, the RGB565 pixels little-endian: a few microseconds, made in line
// on the presenting thread.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "files/safe_file.h"
#include "host/frame_log.h"
#include "host/player.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

// Written under a scratch name and renamed into place at the end, or
// straight to a terminal. Each line goes out in one write, so a run that
// is killed leaves only whole lines.
files::OutputFile logFile;
bool logOpen = false;
uint64_t presents = 0;  // lines written

void writeLogLine(const std::string& line) {
  if (!logOpen || logFile.failed()) return;
  if (!logFile.write(line.data(), line.size())) {
    std::fprintf(stderr, "kavro: cannot write the frame log '%s': %s\n", logFile.path().c_str(),
                 logFile.error().c_str());
  }
}

constexpr int kSourcePixels = 320 * 200;
constexpr int kSourceBytes = kSourcePixels * 2;

// The pixels as little-endian bytes, whatever the host's byte order.
uint64_t pictureHash(const uint16_t* source) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    return XXH3_64bits(source, kSourceBytes);
  } else {
    static std::vector<uint8_t> bytes(kSourceBytes);
    for (int i = 0; i < kSourcePixels; ++i) {
      bytes[size_t(i) * 2] = uint8_t(source[i]);
      bytes[size_t(i) * 2 + 1] = uint8_t(source[i] >> 8);
    }
    return XXH3_64bits(bytes.data(), bytes.size());
  }
}

}  // namespace

uint64_t frameHash(const void* data, size_t bytes) { return XXH3_64bits(data, bytes); }

std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source) {
  char line[96];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId32 " %" PRId32 " %016" PRIx64 "\n", n, ms,
                position, row, pictureHash(source));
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
  writeLogLine("# n ms position row hash; hash: XXH3-64 of the 320x200 RGB565 picture, little-endian\n");
  // On the real clock the log can be set beside other recordings of the run.
  if (!virtualClock())
    writeLogLine("# start-monotonic-ns " + std::to_string(programStartMonotonicNanoseconds()) + "\n");
  presents = 0;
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

uint64_t frameLogNextNumber() { return presents; }

void setFrameLogNextNumber(uint64_t n) { presents = n; }

void frameLogComment(const std::string& line) {
  if (logOpen) writeLogLine("# " + line + "\n");
}

}  // namespace host

namespace machine {

using namespace host;

void hostNotePresent(const uint16_t* source, int32_t position, int32_t row) {
  if (!source) return;
  Player& show = player();
  // A picture at the very moment a quiet run was going to: the run ends
  // before it, so it goes out as the unbroken show's did.
  if (show.quietRunEnds(hostMicroseconds()) && show.handOver) show.handOver();
  // A show run quietly (up to a moment, or to learn its timeline) counts
  // its pictures and shows none.
  bool quiet = show.quiet;
  if (!quiet) showPresentedFrame();
  show.notePresent(position, row, source, hostMicroseconds());
  uint64_t n = presents++;
  if (!logOpen || quiet) return;
  writeLogLine(frameLogLine(n, hostMicroseconds() / 1000, position, row, source));
}

}  // namespace machine

namespace host {

}  // namespace host
