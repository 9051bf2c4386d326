// Every signal handler of the program. Ctrl-C is Esc; a stop request
// leaves nothing half written and exits with the signal's status; Ctrl-Z
// gives the shell its terminal back until we are continued; a fatal
// signal restores the terminal first; a resize is noted for the mirror.
#include "host/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "files/safe_file.h"
#include "host/event_wait.h"
#include "host/terminal_write.h"
#include "machine/machine.h"

namespace host {

using namespace machine;

namespace {

volatile std::sig_atomic_t restored = 1;
volatile std::sig_atomic_t resized = 0;
volatile std::sig_atomic_t stopped = 0;
termios savedForSignals;
termios rawForContinue;
bool rawForSignals = false;
bool mirrorForSignals = false;

// When the pending Ctrl-C arrived, on the monotonic clock.
std::atomic<int64_t> interruptSince{0};

int64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void onInterrupt(int) {
  int64_t now = monotonicNanoseconds();
  if (interruptSignalPending()) {
    // A second Ctrl-C that finds the first untaken a second later: the
    // program is not listening, so let the signal end it. One that comes
    // with the first (timeout signals the program and its process group
    // too) is the same request.
    if (now - interruptSince.load() < 1000000000) return;
    files::removeScratchFiles();
    restoreTerminal();
    _exit(128 + SIGINT);
  }
  interruptSince.store(now);
  noteInterruptSignal();
  wakeEventWait();
}

// A request to stop (kill, a closed terminal, Ctrl-\\): nothing half
// written is left behind, and the exit status says which signal it was.
void onTerminate(int signal) {
  files::removeScratchFiles();
  restoreTerminal();
  _exit(128 + signal);
}

void onFatal(int signal) {
  files::removeScratchFiles();
  restoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void onResize(int) {
  resized = 1;
  wakeEventWait();
}

// Ctrl-Z: the shell gets its terminal back while we are stopped, and we
// take it again (and redraw) when continued.
void onStop(int) {
  int saved = errno;
  if (!restored) stopped = 1;
  restoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);  // delivered when this handler returns: the process stops there
  errno = saved;
}

void onContinue(int) {
  int saved = errno;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, nullptr);
  if (stopped) {
    stopped = 0;
    // Continued in the background (bg): the keys are the shell's until fg.
    if (rawForSignals && tcgetpgrp(STDIN_FILENO) == getpgrp()) tcsetattr(STDIN_FILENO, TCSANOW, &rawForContinue);
    restored = 0;
    resized = 1;  // the shell drew over the page: redraw all of it
    wakeEventWait();
  }
  errno = saved;
}

}  // namespace

void installSignalHandlers(const termios* saved, const termios* raw, bool mirror) {
  if (saved && raw) {
    savedForSignals = *saved;
    rawForContinue = *raw;
    rawForSignals = true;
  }
  mirrorForSignals = mirror;
  openEventWait();  // before the handlers that write to it
  bool terminalInUse = rawForSignals || mirror;
  restored = !terminalInUse;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = onTerminate;
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
  if (terminalInUse) std::atexit(restoreTerminal);  // an exit() that bypasses exitProgram
  if (!terminalInUse) return;
  action.sa_handler = onResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = onContinue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = onFatal;
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(signal, &action, nullptr);
  }
}

void restoreTerminal() {
  // Async-signal-safe: only write and tcsetattr.
  if (restored) return;
  restored = 1;
  if (mirrorForSignals) {
    static const char kReset[] = "\x1b[0m\x1b[?25h";
    writeTerminalNow(STDOUT_FILENO, kReset, sizeof kReset - 1);  // a terminal that reads nothing gets nothing
  }
  if (rawForSignals) {
    // From the background too (put there after it started): with SIGTTOU
    // blocked the change is made rather than stopping the program.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedForSignals);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

bool takeTerminalResize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

}  // namespace host
