// A private X server for tests that open real windows, and a reader for
// the root window's screenshot (xwd's format).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace host_test {

// Starts an Xvfb child process on a display number the server picks, and turns an xwd dump of its
// root window into 0xRRGGBB pixels. Call start() first, then pass display() to takeScreenshot
// while the Xvfb object still lives, because its destructor ends the server. The PATH search tells
// a caller beforehand whether a program can be run.
inline bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Xvfb picks a free display number and tells it through -displayfd.
class Xvfb {
 public:
  bool start(const char* screen = "1280x1024x24") {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", (char*)nullptr);
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, and closing the pipe gives the parent an end of file.
      _exit(127);
    }
    // The parent drops its own write end, or the read loop below would wait forever if the child
    // died without sending a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  ~Xvfb() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// xwd -root, a ZPixmap of 3- or 4-byte pixels.
inline bool takeScreenshot(const std::string& display, Screenshot* out) {
  std::string command = "xwd -root -silent -display " + display;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) data.insert(data.end(), buffer, buffer + got);
  // 100 bytes is more than the fields read below need: field(19) ends at byte 80.
  if (pclose(pipe) != 0 || data.size() < 100) return false;
  // Header fields are big-endian 32-bit words, whatever the pixel byte order.
  auto field = [&](int index) {
    const uint8_t* p = &data[size_t(index) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
  uint32_t masks[3] = {field(14), field(15), field(16)};
  uint32_t colours = field(19);
  // Once a client has drawn, Xvfb hands out packed 3-byte pixels.
  uint32_t step = bitsPerPixel / 8;
  if (field(2) != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || bytesPerLine < width * step) return false;
  // Pixels follow the header and a colour table of 12 bytes per entry.
  size_t offset = headerSize + size_t(colours) * 12;
  if (data.size() < offset + size_t(bytesPerLine) * height) return false;
  out->width = int(width);
  out->height = int(height);
  out->rgb.assign(size_t(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &data[offset + size_t(y) * bytesPerLine + x * step];
      uint32_t v = 0;
      // Builds the value from its most significant byte down: with byteOrder 0, bytes 33 22 11
      // give 0x112233.
      for (uint32_t i = 0; i < step; ++i) v = v << 8 | p[byteOrder == 0 ? step - 1 - i : i];
      uint32_t rgb = 0;
      for (uint32_t mask : masks) {
        // Mask 0x00FF00 shifts by 8, so 0x112233 yields 0x22 for green.
        int shift = __builtin_ctz(mask);
        rgb = rgb << 8 | (((v & mask) >> shift) & 0xFF);
      }
      out->rgb[size_t(y) * width + x] = rgb;
    }
  }
  return true;
}

}  // namespace host_test
