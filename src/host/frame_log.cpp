// The frame log: one line per presented picture, so a run can be compared
// with another frame by frame.
//
// A picture's hash is a serial chain of 128,000 multiplies, longer than
// drawing most frames. notePresent() therefore only copies the picture into
// a free slot of a small ring; hashing threads take the slots in turn, and
// whichever finishes the oldest outstanding frame writes its line, so the
// lines still come out in present order. The presenter waits only when
// every slot is still being hashed.
#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "files/safe_file.h"
#include "host/host.h"
#include "host/player.h"
#include "machine/machine.h"

namespace platform {

namespace {

// Written under a scratch name and renamed into place at the end, or
// straight to a terminal. Each line goes out in one write, so a run that
// is killed leaves only whole lines.
files::OutputFile logFile;
bool logOpen = false;

void writeLogLine(const std::string& line) {
  if (!logOpen || logFile.failed()) return;
  if (!logFile.write(line.data(), line.size())) {
    std::fprintf(stderr, "kavro: cannot write the frame log '%s': %s\n", logFile.path().c_str(),
                 logFile.error().c_str());
  }
}

constexpr int kSourcePixels = 320 * 200;
constexpr int kSourceBytes = kSourcePixels * 2;

struct PendingFrame {
  uint64_t n = 0, ms = 0;
  int32_t position = 0, row = 0;
  std::vector<uint16_t> pixels = std::vector<uint16_t>(kSourcePixels);
  uint64_t hash = 0;
};

uint64_t pictureHash(const uint16_t* source);

std::string formatLine(const PendingFrame& frame) {
  char line[96];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId32 " %" PRId32 " %016" PRIx64 "\n", frame.n,
                frame.ms, frame.position, frame.row, frame.hash);
  return line;
}

// Slots move through three counters that only grow: filled (by the
// presenter), claimed (by a hashing thread) and written (in order).
class HashQueue {
 public:
  HashQueue(int threads, int slots) : slots_(size_t(slots)) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  ~HashQueue() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  // Returns once every line pushed so far is written.
  void waitWritten() {
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return written_ == filled_ && !writing_; });
  }

  void push(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source) {
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return filled_ - written_ < slots_.size(); });
    Slot& slot = slots_[filled_ % slots_.size()];
    guard.unlock();
    // Only the presenter touches a slot between its line going out and
    // its being counted as filled.
    slot.frame.n = n;
    slot.frame.ms = ms;
    slot.frame.position = position;
    slot.frame.row = row;
    std::memcpy(slot.frame.pixels.data(), source, kSourceBytes);
    slot.hashed = false;
    guard.lock();
    ++filled_;
    guard.unlock();
    ready_.notify_one();
  }

 private:
  struct Slot {
    PendingFrame frame;
    bool hashed = false;
  };

  void work() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      ready_.wait(guard, [this] { return claimed_ < filled_ || stopping_; });
      if (claimed_ == filled_) return;  // stopping, nothing left
      Slot& slot = slots_[claimed_++ % slots_.size()];
      guard.unlock();
      slot.frame.hash = pictureHash(slot.frame.pixels.data());
      guard.lock();
      slot.hashed = true;
      // The oldest frames whose hashes are known go out, in order, by one
      // thread at a time and outside the lock: the presenter must not
      // wait for a write to the file.
      if (writing_) continue;
      writing_ = true;
      std::string lines;
      for (;;) {
        while (written_ < claimed_ && slots_[written_ % slots_.size()].hashed) {
          Slot& next = slots_[written_ % slots_.size()];
          lines += formatLine(next.frame);
          next.hashed = false;
          ++written_;
        }
        if (lines.empty()) break;
        freed_.notify_all();
        guard.unlock();
        writeLogLine(lines);  // whole lines in one write
        lines.clear();
        guard.lock();
      }
      writing_ = false;
      freed_.notify_all();
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable ready_, freed_;
  uint64_t filled_ = 0, claimed_ = 0, written_ = 0;
  bool stopping_ = false;
  bool writing_ = false;  // a thread is writing lines
};

HashQueue* queue = nullptr;
uint64_t presentNumber = 0;  // of the next present, whether it makes a line or not

// Enough hashers to keep up with a headless show that draws a frame in a
// fraction of a hash; never more than the machine has to spare.
int hashThreads() {
#ifdef __EMSCRIPTEN__
  return 0;  // a web page has one thread: the presenter hashes in line
#endif
  unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 6u));
}

}  // namespace

uint64_t fnv1a64(const void* data, size_t bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

namespace {

// The pixels as little-endian bytes, whatever the host's byte order.
uint64_t pictureHash(const uint16_t* source) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < kSourcePixels; ++i) {
    hash = (hash ^ (source[i] & 0xFF)) * 0x100000001b3ull;
    hash = (hash ^ (source[i] >> 8)) * 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

std::string frameLogLine(uint64_t n, uint64_t ms, int32_t position, int32_t row, const uint16_t* source) {
  PendingFrame frame;
  frame.n = n;
  frame.ms = ms;
  frame.position = position;
  frame.row = row;
  frame.hash = pictureHash(source);
  return formatLine(frame);
}

bool openFrameLog(const std::string& path, std::string* message) {
  closeFrameLog();
  std::string why;
  if (!logFile.begin(path, &why, true)) {
    *message = "cannot write the frame log '" + path + "': " + why;
    return false;
  }
  logOpen = true;
  writeLogLine("# n ms position row hash\n");
  // On the real clock the log can be set beside other recordings of the run.
  if (!virtualClock())
    writeLogLine("# start-monotonic-ns " + std::to_string(programStartMonotonicNanoseconds()) + "\n");
  int threads = hashThreads();
  presentNumber = 0;
  if (threads > 0) queue = new HashQueue(threads, 4 * threads);
  return true;
}

namespace {

// Waits for the frames still being hashed, so every line is out.
void drainQueue() {
  delete queue;
  queue = nullptr;
}

}  // namespace

void closeFrameLog() {
  drainQueue();
  logFile.abandon();
  logOpen = false;
}

bool finishFrameLog() {
  drainQueue();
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

uint64_t frameLogNextNumber() { return presentNumber; }

void setFrameLogNextNumber(uint64_t n) { presentNumber = n; }

void frameLogComment(const std::string& line) {
  if (!logOpen) return;
  if (queue) queue->waitWritten();
  writeLogLine("# " + line + "\n");
}

void notePresent(const uint16_t* source, int32_t position, int32_t row) {
  if (!source) return;
  // A show played quietly (up to a moment, or to learn its timeline) is
  // counted, not shown.
  Player& show = player();
  // A picture at the very moment a quiet run was going to: the run ends
  // before it, so it goes out as the unbroken show's did.
  if (show.quietRunEnds(hostMicroseconds()) && show.handOver) show.handOver();
  bool quiet = show.quiet;
  if (!quiet) showPresentedFrame();
  show.notePresent(position, row, source, hostMicroseconds());
  uint64_t n = presentNumber++;
  if (!logOpen || quiet) return;
  if (queue)
    queue->push(n, hostMicroseconds() / 1000, position, row, source);
  else
    writeLogLine(frameLogLine(n, hostMicroseconds() / 1000, position, row, source));
}

}  // namespace platform
