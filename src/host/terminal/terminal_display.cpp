// The terminal display: the frame buffer drawn in the terminal, as
// pictures by libchafa where the terminal shows them (Kitty, iTerm,
// sixels), and elsewhere as upper half blocks, two pixels a cell, the top
// one in the foreground colour and the bottom one in the background.
// libchafa's matching of finer symbols costs twenty times as much and is
// there on request (--terminal-quality=high). A build without libchafa
// has the half blocks alone.
//
// The machine must never wait for the terminal. refresh() only hands the
// frame to a writer thread, and only when that thread is idle and the rate
// cap allows; otherwise the frame is dropped, so a slow terminal sees fewer
// frames, never late ones. Symbol frames carry only the cells that changed,
// and every frame is wrapped in synchronized output so it appears at once.
#include "host/terminal/terminal_display.h"
#include "host/terminal_write.h"

#include "host/terminal/palette256.h"
#include "host/terminal/tmux_features.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/notice.h"
#include "host/pixels.h"
#include "host/terminal_caps.h"
#include "host/utf8.h"

#ifdef KAVRO_HAVE_CHAFA
#include <chafa.h>
#endif

extern char** environ;

namespace host {

using namespace machine;

TerminalArea fitTerminalArea(int screenColumns, int screenRows, double cellAspect) {
  screenColumns = std::max(screenColumns, 1);
  screenRows = std::max(screenRows, 1);
  if (!(cellAspect > 0.1 && cellAspect < 10)) cellAspect = 2.0;
  int rows = screenRows;
  int columns = int(std::lround(rows * cellAspect * 4 / 3));
  if (columns > screenColumns) {
    columns = screenColumns;
    rows = std::clamp(int(std::lround(columns * 3 / (4 * cellAspect))), 1, screenRows);
  }
  columns = std::max(columns, 1);
  return {(screenColumns - columns) / 2, (screenRows - rows) / 2, columns, rows};
}

namespace {

#ifdef KAVRO_HAVE_CHAFA
using TermInfo = ChafaTermInfo;

// chafa's terminal database knows which terminals show pictures; a
// multiplexer in between passes none of them on.
ChafaTermInfo* termInfoFor(char** environment) {
  return chafa_term_db_detect(chafa_term_db_get_default(), environment);
}

bool underMultiplexer() {
  const char* term = std::getenv("TERM");
  return std::getenv("TMUX") || std::getenv("STY") ||
         (term && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0));
}
#else
struct TermInfo;  // without libchafa: half blocks only, no terminal database
#endif


#ifdef KAVRO_HAVE_CHAFA
// A stand-in environment that makes chafa's database describe the look.
std::vector<std::string> environmentFor(const TerminalLook& look) {
  switch (look.pixels) {
    case TerminalLook::Pixels::kKitty:
      return {"TERM=xterm-kitty"};
    case TerminalLook::Pixels::kIterm:
      return {"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"};
    case TerminalLook::Pixels::kSixels:
      return {"TERM=mlterm"};
    case TerminalLook::Pixels::kSymbols:
      break;
  }
  return {"TERM=xterm-256color"};
}

void appendMove(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}
#endif

// A frame's cells written straight into a buffer sized for the worst case:
// a full frame has tens of thousands of numbers, too many for printf or
// growing strings.
class SequenceWriter {
 public:
  // buffer: room for everything that will be written, appended to out at
  // the end (growing a string to the worst case would clear it each time).
  SequenceWriter(std::string& out, char* buffer) : out_(out), start_(buffer), p_(buffer) {}
  ~SequenceWriter() { out_.append(start_, size_t(p_ - start_)); }

  void text(const char* s, size_t n) {
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void byte(char c) { *p_++ = c; }
  void number(int value) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (n > 0) *p_++ = digits[--n];
  }
  void move(int column, int row) {
    text("\x1b[", 2);
    number(row + 1);
    byte(';');
    number(column + 1);
    byte('H');
  }
  void utf8(uint32_t c) { p_ += encodeUtf8(c, p_); }


 private:
  std::string& out_;
  char* start_;
  char* p_;
};

// The most one cell can take: a cursor move, both colours, a symbol.
constexpr size_t kMostCellBytes = 64;

int distance(int32_t a, int32_t b) {
  int dr = (a >> 16 & 255) - (b >> 16 & 255), dg = (a >> 8 & 255) - (b >> 8 & 255), db = (a & 255) - (b & 255);
  return dr * dr + dg * dg + db * db;
}

// The 16 colours as xterm shows them by default.
int32_t nearest16(int32_t rgb) {
  static const int32_t kColours[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                       0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (distance(rgb, kColours[i]) < distance(rgb, kColours[best])) best = i;
  return best;
}

struct Cell {
  uint32_t symbol;
  int32_t foreground, background;
  bool operator==(const Cell&) const = default;
};

constexpr uint32_t kUpperHalf = 0x2580;

// RGB565 widened to 0xRRGGBB (host/pixels.h).
int32_t rgbOf565(uint32_t p) { return int32_t(rgb888Of565(uint16_t(p))); }

constexpr const char* kBeginFrame = "\x1b[?2026h";
constexpr const char* kEndFrame = "\x1b[0m\x1b[?2026l";

class TerminalDisplay final : public TerminalOutput {
 public:
  TerminalDisplay(int fd, TerminalLook look, TermInfo* termInfo, double maxRate)
      : fd_(fd), look_(look), termInfo_(termInfo) {
    // Our own non-blocking way to the terminal: a stalled terminal must not
    // hold the writer in write(), and the flag must not reach the shared
    // descriptor the text page is written through.
    const char* name = ttyname(fd);
    out_ = name ? ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (out_ < 0) out_ = fd;
    // A refresh up to a tenth early still counts: 60 Hz retraces then give
    // an even 30 frames a second, not a jittery 20 to 30.
    minInterval_ = std::chrono::nanoseconds(maxRate > 0 ? int64_t(0.9e9 / maxRate) : 0);
#ifdef KAVRO_HAVE_CHAFA
    symbols_ = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                                           CHAFA_SYMBOL_TAG_HALF | CHAFA_SYMBOL_TAG_QUAD));
#endif
  }

  ~TerminalDisplay() override {
    close();
#ifdef KAVRO_HAVE_CHAFA
    if (canvas_) chafa_canvas_unref(canvas_);
    chafa_symbol_map_unref(symbols_);
    chafa_term_info_unref(termInfo_);
#endif
    if (out_ != fd_) ::close(out_);
  }

  bool open(int width, int height) override {
    if (width <= 0 || height <= 0) return false;
    if (open_) return true;
    stop_ = false;
    shownValid_ = false;
    screenColumns_ = screenRows_ = 0;
    lastAccepted_ = {};
    // Cursor hidden, no wrap at the right edge, a clean screen.
    writeAll("\x1b[?25l\x1b[?7l\x1b[0m\x1b[2J", false);
    writer_ = std::thread([this] { writerLoop(); });
    open_ = true;
    return true;
  }

  void close() override {
    if (!open_) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopAt_ = std::chrono::steady_clock::now();
      stop_ = true;
    }
    wake_.notify_all();
    writer_.join();
    open_ = false;
    std::string restore;
    if (abandoned_) restore += "\x18";  // cancels a half-written sequence
    restore += "\x1b[?2026l\x1b[0m";
    if (look_.pixels == TerminalLook::Pixels::kKitty) restore += "\x1b_Ga=d\x1b\\";
    restore += "\x1b[?7h\x1b[?25h\x1b[2J\x1b[H";
    writeAll(restore, false);
    abandoned_ = false;
  }

  bool refresh(const uint16_t* frame, int width, int height) override {
    if (!open_ || !frame || width <= 0 || height <= 0) return true;
    ++offered_;
    auto now = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> guard(lock_);
    if (busy_ || pendingReady_ || now - lastAccepted_ < minInterval_) {
      ++dropped_;
      return false;  // offered again at the next refresh
    }
    pending_.assign(frame, frame + size_t(width) * height);
    pendingWidth_ = width;
    pendingHeight_ = height;
    pendingReady_ = true;
    lastAccepted_ = now;
    guard.unlock();
    wake_.notify_one();
    return true;
  }

  // A write that failed half-way, or a terminal of another size: the
  // picture again.
  bool wantsPictureAgain() override {
    if (!open_) return false;
    if (redraw_.load()) return true;
    winsize size{};
    return ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
           (size.ws_col != columnsDrawn_.load() || size.ws_row != rowsDrawn_.load());
  }

  void pumpEvents() override {}  // the machine reads the terminal's keys

  // The line goes out with the frames, by the writer, on the terminal's
  // last row; the picture is fitted to the rows above it while it is on.
  bool drawsOverlayLine() const override { return open_; }
  void showOverlayLine(const std::string& line) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (line == overlayLine_) return;
      overlayLine_ = line;
      overlayOwed_ = true;
    }
    wake_.notify_one();
  }

  TerminalStats stats() const override { return {offered_, drawn_, written_, dropped_, bytes_}; }

 private:
  void writerLoop() {
    // The last frame is kept: a new overlay line can change the picture's
    // fit while the show is paused and no frame comes.
    std::vector<uint16_t> frame;
    int width = 0, height = 0;
    std::string line;
    for (;;) {
      bool fresh;
      {
        std::unique_lock<std::mutex> guard(lock_);
        wake_.wait(guard, [this] { return pendingReady_ || overlayOwed_ || stop_; });
        if (stop_) return;
        fresh = pendingReady_;
        if (fresh) {
          frame.swap(pending_);
          width = pendingWidth_;
          height = pendingHeight_;
          pendingReady_ = false;
        }
        line = overlayLine_;
        overlayOwed_ = false;
        busy_ = true;
      }
      // One buffer for every frame: a full frame is a third of a megabyte.
      std::string& out = frameText_;
      draw(frame.empty() ? nullptr : frame.data(), width, height, fresh, line, out);
      if (!out.empty()) {
        if (writeAll(out, true)) {
          ++written_;
        } else {
          shownValid_ = false;  // the terminal holds part of it: draw all again
          redraw_ = true;
        }
      }
      std::lock_guard<std::mutex> guard(lock_);
      ++drawn_;
      busy_ = false;
    }
  }

  // Writes everything, unless the display is closing and the terminal has
  // not taken the rest a second after that (a frame), or the terminal takes
  // nothing for five seconds (the set-up and the restore).
  bool writeAll(const std::string& text, bool frame) {
    const char* p = text.data();
    size_t left = text.size();
    auto started = std::chrono::steady_clock::now();
    while (left > 0) {
      auto now = std::chrono::steady_clock::now();
      // Once the program is ending, a terminal that reads nothing gets a moment only.
      bool ending = terminalIsEnding();
      auto frameGrace = ending ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
      auto setUpGrace = ending ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
      bool late = frame ? (stop_ && now > stopAt_.load() + frameGrace) : now > started + setUpGrace;
      if (late) {
        abandoned_ = true;
        shownValid_ = false;
        return false;
      }
      pollfd ready{out_, POLLOUT, 0};
      int polled = poll(&ready, 1, 50);
      if (polled < 0 && errno != EINTR) return false;
      if (polled <= 0) continue;
      if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      ssize_t n = ::write(out_, p, std::min<size_t>(left, 16384));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return false;
      }
      p += n;
      left -= size_t(n);
      bytes_ += uint64_t(n);
      if (!frame) started = std::chrono::steady_clock::now();
      // The terminal's buffer is full: let its reader empty more of it
      // than poll() would wait for, so a frame takes a few large writes,
      // not hundreds of wake-ups for a few hundred bytes each.
      if (left > 0 && size_t(n) < std::min<size_t>(left + size_t(n), 16384))
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
  }

  // The terminal's size now; a resize shows in the next frame.
  void querySize(int* columns, int* rows, double* cellAspect, int* cellWidth, int* cellHeight) {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
      size.ws_col = 80;
      size.ws_row = 24;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
    *cellWidth = size.ws_xpixel ? size.ws_xpixel / size.ws_col : 0;
    *cellHeight = size.ws_ypixel ? size.ws_ypixel / size.ws_row : 0;
    *cellAspect = (*cellWidth > 0 && *cellHeight > 0) ? double(*cellHeight) / *cellWidth : 2.0;
    if (*cellWidth <= 0 || *cellHeight <= 0) {
      *cellWidth = 10;
      *cellHeight = 20;
    }
  }

#ifdef KAVRO_HAVE_CHAFA
  void makeCanvas(int cellWidth, int cellHeight) {
    if (canvas_) chafa_canvas_unref(canvas_);
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, area_.columns, area_.rows);
    chafa_canvas_config_set_cell_geometry(config, cellWidth, cellHeight);
    // Symbols are matched in full colour and the colours fitted to the
    // terminal's palette here: chafa's own 16-colour mode gave different
    // colours from run to run.
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    ChafaPixelMode pixels = CHAFA_PIXEL_MODE_SYMBOLS;
    if (look_.pixels == TerminalLook::Pixels::kSixels) pixels = CHAFA_PIXEL_MODE_SIXELS;
    if (look_.pixels == TerminalLook::Pixels::kKitty) pixels = CHAFA_PIXEL_MODE_KITTY;
    if (look_.pixels == TerminalLook::Pixels::kIterm) pixels = CHAFA_PIXEL_MODE_ITERM2;
    chafa_canvas_config_set_pixel_mode(config, pixels);
    chafa_canvas_config_set_symbol_map(config, symbols_);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    // Real time: a quick match of symbols is worth more than the best one.
    chafa_canvas_config_set_work_factor(config, 0.2f);
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
  }
#endif

  // The frame's output, wrapped in synchronized output; empty when it
  // changes nothing on the screen. frame: the last one (null before the
  // first), fresh when it is new; line: the overlay's, empty for none.
  void draw(const uint16_t* frame, int width, int height, bool fresh, const std::string& line, std::string& out) {
    int columns, rows, cellWidth, cellHeight;
    double cellAspect;
    querySize(&columns, &rows, &cellAspect, &cellWidth, &cellHeight);
    out.assign(kBeginFrame);
    const size_t begun = out.size();
    const bool halfBlocks = look_.pixels == TerminalLook::Pixels::kSymbols && !look_.symbolMatching;
    const bool lineRow = !line.empty() && rows > 1;
    if ((!halfBlocks && !canvas_) || columns != screenColumns_ || rows != screenRows_ || cellWidth != cellWidth_ ||
        cellHeight != cellHeight_ || lineRow != lineRow_) {
      screenColumns_ = columns;
      screenRows_ = rows;
      cellWidth_ = cellWidth;
      cellHeight_ = cellHeight;
      lineRow_ = lineRow;
      area_ = fitTerminalArea(columns, rows - (lineRow ? 1 : 0), cellAspect);
#ifdef KAVRO_HAVE_CHAFA
      if (!halfBlocks) makeCanvas(cellWidth, cellHeight);
#endif
      shownValid_ = false;
    }
    const bool cleared = !shownValid_;
    if (cleared) out += "\x1b[0m\x1b[2J";

    redraw_ = false;
    columnsDrawn_ = columns;
    rowsDrawn_ = rows;

    if (cleared || line != lineShown_) appendLine(out, lineRow ? line : std::string(), rows - 1, columns);
    if (!frame || (!fresh && !cleared)) {
      endFrame(out, begun);
      return;
    }

    if (halfBlocks) {
      halfBlockCells(frame, width, height);
      appendChangedCells(out);
      shownValid_ = true;
      endFrame(out, begun);
      return;
    }

#ifdef KAVRO_HAVE_CHAFA
    rgba_.resize(size_t(width) * height * 4);
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
      uint16_t p = frame[i];
      rgba_[i * 4] = red8Of565(p);
      rgba_[i * 4 + 1] = green8Of565(p);
      rgba_[i * 4 + 2] = blue8Of565(p);
      rgba_[i * 4 + 3] = 255;
    }
    // Stretched over the whole 4:3 area, as the monitor did.
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(), width, height, width * 4);

    if (look_.pixels != TerminalLook::Pixels::kSymbols) {
      // Kitty keeps every picture it is sent; the last one goes first.
      if (look_.pixels == TerminalLook::Pixels::kKitty) out += "\x1b_Ga=d,d=A\x1b\\";
      appendMove(out, area_.column, area_.row);
      GString* picture = chafa_canvas_print(canvas_, termInfo_);
      out.append(picture->str, picture->len);
      g_string_free(picture, TRUE);
    } else {
      canvasCells();
      appendChangedCells(out);
    }
#endif
    shownValid_ = true;
    endFrame(out, begun);
  }

  // The overlay's line on the last row, below the picture's area; printable
  // ASCII only, cut at the terminal's width (it does not wrap).
  void appendLine(std::string& out, const std::string& line, int row, int columns) {
    lineShown_ = line;
    if (line.empty()) return;  // its row went back to the picture, which was drawn again
    out += "\x1b[" + std::to_string(row + 1) + ";1H\x1b[0m";
    for (size_t i = 0; i < line.size() && i < size_t(columns); ++i)
      out += line[i] >= ' ' && line[i] < 0x7F ? line[i] : '?';
    out += "\x1b[K";
  }

  static void endFrame(std::string& out, size_t begun) {
    if (out.size() == begun)
      out.clear();
    else
      out += kEndFrame;
  }

  // The terminal's colour for 0xRRGGBB at cell x and half row y: itself,
  // or a palette index (of 256 colours, one of a mixed pair by its place).
  int32_t terminalColour(int32_t rgb, int x, int y) const {
    if (look_.colours == TerminalLook::Colours::kDirect) return rgb;
    if (look_.colours == TerminalLook::Colours::k256) return palette256At(fitPalette256(rgb), x, y);
    return nearest16(rgb);
  }

  // Sets the colours that differ from what the terminal has; -1: keep.
  void appendColours(SequenceWriter& out, int32_t foreground, int32_t background) {
    out.text("\x1b[", 2);
    bool first = true;
    auto separate = [&] {
      if (!first) out.byte(';');
      first = false;
    };
    switch (look_.colours) {
      case TerminalLook::Colours::kDirect: {
        // "38;2;R;G;B" for the foreground, "48;2;R;G;B" for the background.
        auto rgb = [&](const char* lead, int colour) {
          separate();
          out.text(lead, 5);
          out.number(colour >> 16 & 255);
          out.byte(';');
          out.number(colour >> 8 & 255);
          out.byte(';');
          out.number(colour & 255);
        };
        if (foreground >= 0) rgb("38;2;", foreground);
        if (background >= 0) rgb("48;2;", background);
        break;
      }
      case TerminalLook::Colours::k256:
        if (foreground >= 0) {
          separate();
          out.text("38;5;", 5);
          out.number(foreground & 255);
        }
        if (background >= 0) {
          separate();
          out.text("48;5;", 5);
          out.number(background & 255);
        }
        break;
      case TerminalLook::Colours::k16:
        if (foreground >= 0) {
          separate();
          out.number((foreground & 8 ? 90 : 30) + (foreground & 7));
        }
        if (background >= 0) {
          separate();
          out.number((background & 8 ? 100 : 40) + (background & 7));
        }
        break;
    }
    out.byte('m');
  }

  // The terminal's colour of each RGB565 value at cell x, half row y,
  // worked out once: a palette's nearest colour is a search. Fitting the
  // 256 colours costs more, so those are fitted as they first come.
  int32_t colourOf565(uint16_t p, int x, int y) {
    if (look_.colours == TerminalLook::Colours::k256) {
      if (mixOf565_.empty()) mixOf565_.resize(65536);
      PaletteMix& mix = mixOf565_[p];
      if (mix.nearest == 0) mix = fitPalette256(rgbOf565(p));
      return palette256At(mix, x, y);
    }
    if (colourOf565_.empty()) {
      colourOf565_.resize(65536);
      for (uint32_t v = 0; v < 65536; ++v) colourOf565_[v] = terminalColour(rgbOf565(v), 0, 0);
    }
    return colourOf565_[p];
  }

  // Which source pixels each cell column and each half row averages.
  void fitSpans(int width, int height) {
    auto spans = [](int source, int target, std::vector<int>* start) {
      start->resize(size_t(target) + 1);
      for (int i = 0; i <= target; ++i) (*start)[size_t(i)] = int(int64_t(i) * source / target);
    };
    spans(width, area_.columns, &columnStart_);
    spans(height, area_.rows * 2, &rowStart_);
    spansWidth_ = width;
    spansHeight_ = height;
    spansArea_ = area_;
  }

  // Each half cell is the mean of the pixels it covers, taken per RGB565
  // channel so that a flat area keeps its exact colour.
  uint16_t meanOf(const uint16_t* frame, int width, int x0, int x1, int y0, int y1) const {
    if (x1 <= x0) x1 = x0 + 1;
    if (y1 <= y0) y1 = y0 + 1;
    uint32_t r = 0, g = 0, b = 0, n = 0;
    for (int y = y0; y < y1; ++y) {
      const uint16_t* row = frame + size_t(y) * width;
      for (int x = x0; x < x1; ++x) {
        uint32_t p = row[x];
        r += p >> 11;
        g += (p >> 5) & 63;
        b += p & 31;
      }
      n += uint32_t(x1 - x0);
    }
    // Division by the pixel count as a multiply: the counts are small, and
    // a flat area still comes out exactly.
    static const std::vector<uint32_t> kReciprocals = [] {
      std::vector<uint32_t> table(257);
      for (uint32_t i = 1; i < table.size(); ++i) table[i] = (65536 + i - 1) / i;
      return table;
    }();
    const uint32_t reciprocal = n < kReciprocals.size() ? kReciprocals[n] : (65536 + n - 1) / n;
    return uint16_t((r * reciprocal >> 16) << 11 | (g * reciprocal >> 16) << 5 | (b * reciprocal >> 16));
  }

  void halfBlockCells(const uint16_t* frame, int width, int height) {
    if (spansWidth_ != width || spansHeight_ != height || !(spansArea_ == area_)) fitSpans(width, height);
    cells_.resize(size_t(area_.columns) * area_.rows);
    for (int y = 0; y < area_.rows; ++y) {
      int top0 = std::min(rowStart_[size_t(2 * y)], height - 1), top1 = rowStart_[size_t(2 * y + 1)];
      int bottom0 = std::min(rowStart_[size_t(2 * y + 1)], height - 1), bottom1 = rowStart_[size_t(2 * y + 2)];
      for (int x = 0; x < area_.columns; ++x) {
        int x0 = std::min(columnStart_[size_t(x)], width - 1), x1 = columnStart_[size_t(x + 1)];
        int32_t top = colourOf565(meanOf(frame, width, x0, x1, top0, top1), x, 2 * y);
        int32_t bottom = colourOf565(meanOf(frame, width, x0, x1, bottom0, bottom1), x, 2 * y + 1);
        // One colour is a blank on its background: fewer bytes, and the
        // same cell as chafa's for a flat area.
        cells_[size_t(y) * area_.columns + x] =
            top == bottom ? Cell{' ', bottom, bottom} : Cell{kUpperHalf, top, bottom};
      }
    }
  }

#ifdef KAVRO_HAVE_CHAFA
  void canvasCells() {
    cells_.resize(size_t(area_.columns) * area_.rows);
    for (int y = 0; y < area_.rows; ++y) {
      for (int x = 0; x < area_.columns; ++x) {
        Cell cell{uint32_t(chafa_canvas_get_char_at(canvas_, x, y)), 0, 0};
        chafa_canvas_get_colors_at(canvas_, x, y, &cell.foreground, &cell.background);
        cell.foreground = terminalColour(std::max(cell.foreground, 0), x, 2 * y);
        cell.background = terminalColour(std::max(cell.background, 0), x, 2 * y + 1);
        // A blank shows only its background, a full block only its
        // foreground: the other colour must not make it look changed.
        if (cell.symbol == ' ') cell.foreground = cell.background;
        if (cell.symbol == 0x2588) cell.background = cell.foreground;
        cells_[size_t(y) * area_.columns + x] = cell;
      }
    }
  }
#endif

  void appendChangedCells(std::string& text) {
    size_t count = size_t(area_.columns) * area_.rows;
    if (!shownValid_ || shown_.size() != count) shown_.assign(count, Cell{0, -2, -2});
    if (cellBytesRoom_ < count * kMostCellBytes) {
      cellBytesRoom_ = count * kMostCellBytes;
      cellBytes_ = std::make_unique<char[]>(cellBytesRoom_);
    }
    SequenceWriter out(text, cellBytes_.get());
    int32_t foreground = -2, background = -2;  // what the terminal is set to
    int cursorColumn = -1, cursorRow = -1;
    for (int y = 0; y < area_.rows; ++y) {
      for (int x = 0; x < area_.columns; ++x) {
        const Cell& cell = cells_[size_t(y) * area_.columns + x];
        Cell& shown = shown_[size_t(y) * area_.columns + x];
        if (shown == cell) continue;
        shown = cell;
        if (cursorColumn != x || cursorRow != y) out.move(area_.column + x, area_.row + y);
        // Only what changed is set; a blank shows no foreground at all.
        bool newForeground = cell.symbol != ' ' && cell.foreground != foreground;
        bool newBackground = cell.background != background;
        if (newForeground || newBackground) {
          appendColours(out, newForeground ? cell.foreground : -1, newBackground ? cell.background : -1);
          if (newForeground) foreground = cell.foreground;
          background = cell.background;
        }
        out.utf8(cell.symbol ? cell.symbol : ' ');
        cursorColumn = x + 1;
        cursorRow = y;
      }
    }
  }

  const int fd_;
  int out_;
  const TerminalLook look_;
  TermInfo* termInfo_;
  std::chrono::nanoseconds minInterval_;
#ifdef KAVRO_HAVE_CHAFA
  ChafaSymbolMap* symbols_ = nullptr;
#endif
  bool open_ = false;

  // Hand-over between refresh() and the writer.
  std::thread writer_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<uint16_t> pending_;
  int pendingWidth_ = 0, pendingHeight_ = 0;
  bool pendingReady_ = false, busy_ = false;
  std::string overlayLine_;
  bool overlayOwed_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<std::chrono::steady_clock::time_point> stopAt_{};
  std::chrono::steady_clock::time_point lastAccepted_{};
  // What the writer drew last, for wantsPictureAgain on the main thread.
  std::atomic<bool> redraw_{false};
  std::atomic<int> columnsDrawn_{0}, rowsDrawn_{0};

  // The writer's own.
#ifdef KAVRO_HAVE_CHAFA
  ChafaCanvas* canvas_ = nullptr;
#else
  void* canvas_ = nullptr;  // never made: half blocks only
#endif
  TerminalArea area_{0, 0, 0, 0};
  int screenColumns_ = 0, screenRows_ = 0, cellWidth_ = 0, cellHeight_ = 0;
  std::vector<uint8_t> rgba_;
  std::string frameText_;
  std::unique_ptr<char[]> cellBytes_;  // a frame's cells before they join frameText_
  size_t cellBytesRoom_ = 0;
  std::vector<Cell> cells_, shown_;
  bool shownValid_ = false;
  bool lineRow_ = false;   // the last row is the overlay's
  std::string lineShown_;  // the overlay's line on the screen
  std::vector<int32_t> colourOf565_;
  std::vector<PaletteMix> mixOf565_;  // nearest 0: not fitted yet
  std::vector<int> columnStart_, rowStart_;
  int spansWidth_ = 0, spansHeight_ = 0;
  TerminalArea spansArea_{0, 0, 0, 0};
  bool abandoned_ = false;

  std::atomic<uint64_t> offered_{0}, drawn_{0}, written_{0}, dropped_{0}, bytes_{0};
};

}  // namespace

#ifdef KAVRO_HAVE_CHAFA
TerminalLook detectTerminalLook() {
  TerminalLook look;
  ChafaTermInfo* info = termInfoFor(environ);
  if (!underMultiplexer()) {
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
      look.pixels = TerminalLook::Pixels::kKitty;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE))
      look.pixels = TerminalLook::Pixels::kIterm;
    else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS))
      look.pixels = TerminalLook::Pixels::kSixels;
  }
  const char* colourTerm = std::getenv("COLORTERM");
  bool direct = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) ||
                (colourTerm && (std::strcmp(colourTerm, "truecolor") == 0 || std::strcmp(colourTerm, "24bit") == 0));
  // Inside tmux the outer terminal decides, whatever the pane's
  // environment says (COLORTERM is often inherited from the shell that
  // started tmux's server).
  if (std::optional<bool> rgb = tmuxClientShowsRgb()) direct = *rgb;
  if (direct)
    look.colours = TerminalLook::Colours::kDirect;
  else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    look.colours = TerminalLook::Colours::k256;
  else
    look.colours = TerminalLook::Colours::k16;
  chafa_term_info_unref(info);
  return look;
}

std::unique_ptr<TerminalOutput> makeTerminalOutput(int fd, const TerminalLook* look, double maxRate,
                                                   std::string* message, bool symbolMatching) {
  if (!isatty(fd)) {
    if (message) *message = "standard output is not a terminal";
    return nullptr;
  }
  TerminalLook chosen = look ? *look : detectTerminalLook();
  if (!look) chosen.symbolMatching = symbolMatching;
  ChafaTermInfo* info;
  if (look) {
    std::vector<std::string> names = environmentFor(chosen);
    std::vector<char*> environment;
    for (std::string& name : names) environment.push_back(name.data());
    environment.push_back(nullptr);
    info = termInfoFor(environment.data());
  } else {
    info = termInfoFor(environ);
  }
  return std::make_unique<TerminalDisplay>(fd, chosen, info, maxRate);
}

#else  // no libchafa: half blocks in the colours the environment says

TerminalLook detectTerminalLook() {
  TerminalLook look;
  const char* colourTerm = std::getenv("COLORTERM");
  const char* term = std::getenv("TERM");
  bool direct = colourTerm && (std::strcmp(colourTerm, "truecolor") == 0 || std::strcmp(colourTerm, "24bit") == 0);
  if (std::optional<bool> rgb = tmuxClientShowsRgb()) direct = *rgb;
  if (direct)
    look.colours = TerminalLook::Colours::kDirect;
  else if (term && std::strstr(term, "256color"))
    look.colours = TerminalLook::Colours::k256;
  else
    look.colours = TerminalLook::Colours::k16;
  return look;
}

std::unique_ptr<TerminalOutput> makeTerminalOutput(int fd, const TerminalLook* look, double maxRate,
                                                   std::string* message, bool symbolMatching) {
  if (!isatty(fd)) {
    if (message) *message = "standard output is not a terminal";
    return nullptr;
  }
  TerminalLook chosen = look ? *look : detectTerminalLook();
  if (chosen.pixels != TerminalLook::Pixels::kSymbols || chosen.symbolMatching || symbolMatching)
    hostNotice("this build has no libchafa: the terminal shows half blocks");
  chosen.pixels = TerminalLook::Pixels::kSymbols;
  chosen.symbolMatching = false;
  return std::make_unique<TerminalDisplay>(fd, chosen, nullptr, maxRate);
}

#endif

std::unique_ptr<DisplayBackend> makeTerminalDisplay(const HostOptions& options, std::string* message) {
  if (terminalIsInteractive() && !terminalShowsColour()) {
    const char* term = std::getenv("TERM");
    if (message) *message = std::string("this terminal cannot show pictures (TERM=") + (term ? term : "") + ")";
    return nullptr;
  }
  // About what a terminal keeps up with for a full picture.
  constexpr double kMaxTerminalRate = 30.0;
  return makeTerminalOutput(STDOUT_FILENO, nullptr, kMaxTerminalRate, message, options.terminalSymbols);
}

}  // namespace host
