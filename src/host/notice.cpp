// hostNotice: the host's lines for the user, each said once, held back
// while the text page is mirrored on the terminal stderr shares.
#include "host/notice.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace host {

namespace {

struct Notices {
  std::mutex lock;                // the sound libraries may speak from their own thread
  std::vector<std::string> said;  // said, or kept for the end
  std::vector<std::string> held;
  bool holding = false;
  void (*onPage)(const std::string& line) = nullptr;  // where a sound notice shows while holding
};

Notices& notices() {
  static Notices state;
  return state;
}

void (*writer)(const std::string& text) = nullptr;

void say(const std::string& line) {
  if (writer) {
    writer("kavro: " + line + "\n");
    return;
  }
  std::fprintf(stderr, "kavro: %s\n", line.c_str());
}

}  // namespace

void hostNotice(const std::string& line) {
  Notices& n = notices();
  std::lock_guard<std::mutex> guard(n.lock);
  for (const std::string& said : n.said)
    if (said == line) return;
  n.said.push_back(line);
  if (n.holding) {
    n.held.push_back(line);
    return;
  }
  say(line);
}

void hostSoundNotice(const std::string& line) {
  Notices& n = notices();
  {
    std::lock_guard<std::mutex> guard(n.lock);
    if (n.holding && n.onPage) {
      for (const std::string& said : n.said)
        if (said == line) return;
      n.said.push_back(line);
      n.onPage("kavro: " + line);
      return;
    }
  }
  hostNotice(line);
}

void hostNoticef(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string line(size_t(length > 0 ? length : 0), '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  hostNotice(line);
}

void sendNoticesTo(void (*write)(const std::string& text)) { writer = write; }

void holdNotices(void (*onPage)(const std::string& line)) {
  Notices& n = notices();
  std::lock_guard<std::mutex> guard(n.lock);
  n.holding = true;
  n.onPage = onPage;
}

void sayHeldNotices() {
  Notices& n = notices();
  std::lock_guard<std::mutex> guard(n.lock);
  for (const std::string& line : n.held) say(line);
  n.held.clear();
  n.holding = false;  // what comes after the end goes straight out
}

}  // namespace host
