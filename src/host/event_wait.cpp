// The main thread's sleep, ended early by what the program must answer:
// bytes on the terminal, the window's events, a signal (through a pipe, as
// it may be taken by any thread). The host shortens it for what it shows
// meanwhile: the text screen's blink, the rest of a key sequence.
#include "host/event_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "host/backend.h"
#include "host/display.h"
#include "host/terminal_input.h"
#include "host/text_screen.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

std::atomic<int> wakeRead{-1}, wakeWrite{-1};
// A descriptor that hung up stays readable: it is not waited on again.
bool terminalGone = false;
int windowGone = -1;

uint64_t monotonicNow() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return uint64_t(at.tv_sec) * 1000000000ull + uint64_t(at.tv_nsec);
}

// The window's events wake the wait when it has a descriptor for them.
DisplayBackend* eventDisplay() {
  DisplayBackend* display = shownDisplay();
  return display && display->takesKeys() ? display : nullptr;
}

// When the text screen next looks different by itself: its blink.
uint64_t nextBlinkNanoseconds(uint64_t nowMonotonic) {
  DisplayBackend* display = shownDisplay();
  if (!display || !display->showsTextPage() || inGraphicsMode() || clockHeld()) return UINT64_MAX;
  uint64_t now = hostMicroseconds();
  if (!textScreenBlinks(machineTextScreen(now))) return UINT64_MAX;
  uint64_t phase = textBlinkFrame(now) / 8 + 1;
  uint64_t at = (phase * 8 * 1000000 + 69) / 70;  // the first microsecond of the next phase
  return at > now ? nowMonotonic + (at - now) * 1000 : nowMonotonic;
}

void drainWakePipe() {
  char bytes[64];
  int fd = wakeRead.load();
  while (fd >= 0 && read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void openEventWait() {
  if (wakeRead.load() >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  wakeWrite.store(fds[1]);
  wakeRead.store(fds[0]);
}

void wakeEventWait() {
  int fd = wakeWrite.load();
  if (fd < 0) return;
  int saved = errno;
  char byte = 1;
  ssize_t ignored = write(fd, &byte, 1);  // a full pipe is already awake
  (void)ignored;
  errno = saved;
}

}  // namespace host

namespace machine {

using namespace host;

void hostWaitForEvent(uint64_t deadline) {
  openEventWait();
  uint64_t now = monotonicNow();
  if (deadline <= now) return;
  uint64_t blink = nextBlinkNanoseconds(now);
  if (blink < deadline) deadline = blink;
  // The rest of a key sequence is not waited for longer than the terminal allows.
  if (terminalInputWaiting() && deadline > now + 10000000) deadline = now + 10000000;
  pollfd fds[3];
  int count = 0;
  if (wakeRead.load() >= 0) fds[count++] = {wakeRead.load(), POLLIN, 0};
  int terminal = -1, window = -1;
  if (terminalInputActive() && !terminalGone) {
    terminal = count;
    fds[count++] = {0, POLLIN, 0};
  }
  DisplayBackend* display = eventDisplay();
  if (display) {
    // What came before the wait (read by the library, not yet taken) is
    // taken now.
    if (display->eventsWaiting()) {
      display->pumpEvents();
      return;
    }
    int fd = display->eventDescriptor();
    if (fd >= 0 && fd != windowGone) {
      window = count;
      fds[count++] = {fd, POLLIN, 0};
    }
  }
  uint64_t left = deadline - now;
  timespec timeout{time_t(left / 1000000000ull), long(left % 1000000000ull)};
  int ready = ppoll(fds, nfds_t(count), &timeout, nullptr);
  if (ready <= 0) return;  // the deadline, or a signal (its handler ran)
  if (fds[0].fd == wakeRead.load() && fds[0].revents) drainWakePipe();
  if (terminal >= 0 && (fds[terminal].revents & (POLLHUP | POLLERR | POLLNVAL))) terminalGone = true;
  if (window >= 0 && fds[window].revents) {
    if (fds[window].revents & (POLLHUP | POLLERR | POLLNVAL)) windowGone = fds[window].fd;
    display->pumpEvents();
  }
  // The terminal's bytes are read at the housekeeping that follows.
}

bool hostEventsWake() {
  DisplayBackend* display = eventDisplay();
  return !display || display->eventDescriptor() >= 0;
}

}  // namespace machine
