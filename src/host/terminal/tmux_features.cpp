/*
 * Asks the tmux client for its feature list by running the tmux command, and looks for RGB in the
 * answer. The command's output comes back through a pipe under a half-second limit, then goes to
 * the parser. A failed or late command leaves the text empty, which yields no value rather than
 * false.
 */
#include "host/terminal/tmux_features.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace host {

std::optional<bool> rgbInTmuxFeatures(const std::string& features) {
  std::string list;
  for (char c : features)
    if (c != '\n' && c != '\r' && c != ' ') list += c;
  if (list.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= list.size()) {
    // With "256,RGB" the first item ends at 3, the next starts at 4 and matches whole; "RGBA"
    // would not.
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, "RGB") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::optional<bool> tmuxClientShowsRgb() {
  if (!std::getenv("TMUX")) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except the copy made on its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char tmux[] = "tmux", display[] = "display-message", print[] = "-p", format[] = "#{client_termfeatures}";
  char* argv[] = {tmux, display, print, format, nullptr};
  pid_t child = -1;
  int spawned = posix_spawnp(&child, "tmux", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While our own write end stayed open, read would never see end of file.
  close(fds[1]);
  std::string answer;
  if (spawned == 0) {
    // A server that does not answer soon is not waited for.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) {
        kill(child, SIGKILL);
        answer.clear();
        break;
      }
      char buffer[256];
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, size_t(n));
      if (answer.size() > 4096) break;
    }
    int status = 0;
    // Reaps the child on every path; a killed one fails WIFEXITED.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) answer.clear();
  }
  close(fds[0]);
  return rgbInTmuxFeatures(answer);
}

}  // namespace host
