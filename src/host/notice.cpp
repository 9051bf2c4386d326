// hostNotice: the host's lines for the user, each said once, held back
// while the text page is mirrored on the terminal stderr shares.
#include "host/notice.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "host/text_mirror.h"

namespace host {

namespace {

struct Notices {
  std::mutex lock;                // the sound libraries may speak from their own thread
  std::vector<std::string> said;  // said, or kept for the end
  std::vector<std::string> held;
};

Notices& notices() {
  static Notices state;
  return state;
}

}  // namespace

void hostNotice(const std::string& line) {
  Notices& n = notices();
  std::lock_guard<std::mutex> guard(n.lock);
  for (const std::string& said : n.said)
    if (said == line) return;
  n.said.push_back(line);
  if (textMirrorActive() && isatty(STDERR_FILENO)) {
    n.held.push_back(line);
    return;
  }
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
}

void sayHeldNotices() {
  Notices& n = notices();
  std::lock_guard<std::mutex> guard(n.lock);
  for (const std::string& line : n.held) std::fprintf(stderr, "kavro: %s\n", line.c_str());
}

}  // namespace host
