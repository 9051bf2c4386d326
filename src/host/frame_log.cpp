// The frame log: one line per presented picture, so a run can be compared
// with another frame by frame. A picture's hash is XXH3-64 of its 128,000
// bytes, the RGB565 pixels little-endian: a few microseconds, made in line
// on the presenting thread.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__EMSCRIPTEN__)
// The AVX2 loop as well, taken when the processor has it: a third of the
// time of the SSE2 one every x86-64 has.
#include <immintrin.h>
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((target("avx2")))
#define KAVRO_HASH_AVX2 1
#endif
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "files/safe_file.h"
#include "host/frame_log.h"
#include "host/notice.h"
#include "host/player.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

// Written under a scratch name and renamed into place at the end, or
// straight to a terminal. Lines go out whole, so a run that is killed
// leaves only whole lines: on the real clock each as it comes, on the
// virtual clock (thousands a second) some kilobytes at a time.
files::OutputFile logFile;
bool logOpen = false;
uint64_t presents = 0;  // lines written
std::string pending;    // whole lines not yet written
constexpr size_t kBatchBytes = 4096;

void flushLines() {
  if (pending.empty()) return;
  if (logOpen && !logFile.failed() && !logFile.write(pending.data(), pending.size())) {
    hostNoticef("cannot write the frame log '%s': %s", logFile.path().c_str(),
                 logFile.error().c_str());
  }
  pending.clear();
}

void writeLogLine(const std::string& line) {
  if (!logOpen || logFile.failed()) return;
  pending += line;
  if (!virtualClock() || pending.size() >= kBatchBytes) flushLines();
}

constexpr int kSourcePixels = 320 * 200;
constexpr int kSourceBytes = kSourcePixels * 2;

#if KAVRO_HASH_AVX2
// XXH3-64 of an input longer than 240 bytes, as XXH3_64bits computes it.
__attribute__((target("avx2"))) uint64_t longHashAvx2(const void* input, size_t length) {
  // The AVX2 loop loads the accumulators 32 bytes at a time, aligned; the
  // header's own alignment is the SSE2 build's 16.
  alignas(32) xxh_u64 acc[XXH_ACC_NB] = XXH3_INIT_ACC;
  XXH3_hashLong_internal_loop(acc, static_cast<const xxh_u8*>(input), length, XXH3_kSecret, sizeof XXH3_kSecret,
                              XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
  return XXH3_mergeAccs(acc, XXH3_kSecret + XXH_SECRET_MERGEACCS_START, xxh_u64(length) * XXH_PRIME64_1);
}
bool haveAvx2() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return have;
}
#endif

uint64_t hashBytes(const void* data, size_t bytes) {
#if KAVRO_HASH_AVX2
  if (bytes > XXH3_MIDSIZE_MAX && haveAvx2()) return longHashAvx2(data, bytes);
#endif
  return XXH3_64bits(data, bytes);
}

// The pixels as little-endian bytes, whatever the host's byte order.
uint64_t pictureHash(const uint16_t* source) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    return hashBytes(source, kSourceBytes);
  } else {
    static std::vector<uint8_t> bytes(kSourceBytes);
    for (int i = 0; i < kSourcePixels; ++i) {
      bytes[size_t(i) * 2] = uint8_t(source[i]);
      bytes[size_t(i) * 2 + 1] = uint8_t(source[i] >> 8);
    }
    return hashBytes(bytes.data(), bytes.size());
  }
}

}  // namespace

uint64_t frameHash(const void* data, size_t bytes) { return hashBytes(data, bytes); }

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
  pending.clear();
  logFile.abandon();
  logOpen = false;
}

bool finishFrameLog() {
  flushLines();
  if (!logOpen) return true;
  logOpen = false;
  bool failedBefore = logFile.failed();  // already reported when it happened
  std::string why;
  if (logFile.commit(&why)) return true;
  if (!failedBefore) {
    hostNoticef("cannot write the frame log '%s': %s", logFile.path().c_str(), why.c_str());
  }
  return false;
}

std::string frameLogScratchPath() {
  flushLines();  // asked by a reader of the lines so far
  return logOpen ? logFile.scratchPath() : std::string();
}

uint64_t frameLogNextNumber() { return presents; }

void setFrameLogNextNumber(uint64_t n) { presents = n; }

void frameLogComment(const std::string& line) {
  if (logOpen) writeLogLine("# " + line + "\n");
}

void flushFrameLog() { flushLines(); }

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
