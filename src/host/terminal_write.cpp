// Terminal writes with a deadline: non-blocking descriptors of our own,
// poll() for room, and what cannot be written in time dropped.
#include "host/terminal_write.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "machine/machine.h"

namespace host {

namespace {

// How long a write may wait for a terminal that takes nothing: while the
// show runs, and once it is ending.
constexpr int64_t kRunningWaitNs = 2000000000;
constexpr int64_t kEndingWaitNs = 100000000;

// Our descriptor for standard output (0) and standard error (1); -1: write
// to the shared one, after poll() says there is room.
std::atomic<int> own[2] = {-1, -1};
std::atomic<bool> ending{false};
// The terminal took nothing for a whole wait: later writes do not wait
// until it takes one whole again. The next one then starts with CAN, which
// ends an escape sequence a drop may have cut.
std::atomic<bool> stalled[2] = {false, false};
std::atomic<bool> cut[2] = {false, false};

int slotOf(int fd) { return fd == STDERR_FILENO ? 1 : 0; }

int64_t nowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int openOwn(int fd) {
  if (!isatty(fd)) return -1;
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0) return -1;
  return ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// One write that never waits: on our non-blocking descriptor as it is; on
// the shared blocking one only after poll() saw room, a little at a time.
ssize_t writeSome(int fd, const char* data, size_t size) {
  int mine = own[slotOf(fd)].load();
  if (mine >= 0) return ::write(mine, data, size);
  pollfd ready{fd, POLLOUT, 0};
  if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT)) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(fd, data, size < 256 ? size : 256);
}

}  // namespace

void openTerminalWriters() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (own[slotOf(fd)].load() >= 0) continue;
    own[slotOf(fd)] = openOwn(fd);
  }
}

void terminalEnding() { ending = true; }
bool terminalIsEnding() { return ending; }

bool writeTerminal(int fd, const char* data, size_t size) {
  if (!isatty(fd)) {
    // A file or a pipe: written as always.
    while (size > 0) {
      ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += written;
      size -= size_t(written);
    }
    return true;
  }
  int slot = slotOf(fd);
  if (cut[slot].exchange(false)) {
    static const char kCancel = '\x18';
    if (writeSome(fd, &kCancel, 1) != 1) cut[slot] = true;
  }
  int64_t wait = ending ? kEndingWaitNs : kRunningWaitNs;
  if (stalled[slot]) wait = 0;
  int64_t deadline = nowNs() + wait;
  bool whole = true;
  while (size > 0) {
    ssize_t written = writeSome(fd, data, size);
    if (written > 0) {
      data += written;
      size -= size_t(written);
      deadline = nowNs() + wait;  // the terminal reads: the wait starts again
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      whole = false;  // gone (a hung-up terminal): nothing more to say there
      break;
    }
    int64_t left = deadline - nowNs();
    // Esc or a stop request while we wait: the program is about to end.
    if (left <= 0 || machine::interruptSignalPending()) {
      whole = false;
      break;
    }
    pollfd ready{own[slot].load() >= 0 ? own[slot].load() : fd, POLLOUT, 0};
    int64_t sliceMs = left / 1000000 + 1;
    poll(&ready, 1, int(sliceMs < 10 ? sliceMs : 10));
  }
  if (!whole) {
    stalled[slot] = true;
    cut[slot] = true;
    return false;
  }
  stalled[slot] = false;
  return true;
}

void writeTerminalNow(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = writeSome(fd, data, size);
    if (written <= 0) return;
    data += written;
    size -= size_t(written);
  }
}

}  // namespace host
