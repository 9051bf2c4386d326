// The terminal display, read back through a pseudo-terminal and a small
// model of a terminal, and for real inside tmux at two sizes.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/palette256.h"
#include "host/terminal/terminal_display.h"
#include "terminal_screen_model.h"

namespace {

using host_test::looksLike;
using host_test::ScreenModel;
using host::TerminalArea;
using host::TerminalLook;

// Draws known pictures on a terminal, reads back the bytes sent and checks them on a model of the
// screen. Most display tests go through a pseudo-terminal: the display writes to one side, a
// thread collects from the other, and the collected text is searched directly or fed to the model,
// which keeps its cells from one frame to the next. The area fit and the 256-colour palette are
// checked by plain calls. For the tmux tests the program starts a second copy of itself in a pane;
// the copy reports its progress through a marks file, while the parent captures the pane.
constexpr int32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;

// Four quadrants: red, green / blue, white.
std::vector<uint16_t> quadrants(int width, int height) {
  // Widening before the product keeps the multiplication in size_t rather than int.
  std::vector<uint16_t> picture(size_t(width) * height);
  // The halves are integer divisions, so with an odd size the middle row or column belongs to the
  // lower or right half.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture[size_t(y) * width + x] =
          y < height / 2 ? (x < width / 2 ? 0xF800 : 0x07E0) : (x < width / 2 ? 0x001F : 0xFFFF);
  return picture;
}

// The same seed gives the same picture, so a failing run can be repeated. The generator wraps in
// 32 bits, and the upper half is taken because the low bits of such a generator repeat after short
// cycles.
std::vector<uint16_t> noise(int width, int height, uint32_t seed) {
  std::vector<uint16_t> picture(size_t(width) * height);
  for (uint16_t& p : picture) {
    seed = seed * 1103515245u + 12345u;
    p = uint16_t(seed >> 16);
  }
  return picture;
}

// Polls every 5 ms on the caller's thread, so the condition may take locks of its own. It is
// tested before the deadline is looked at, and false means it was still unmet when the time ran
// out.
bool waitUntil(const std::function<bool()>& done, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A pseudo-terminal whose other side is read by a thread.
class Pty {
 public:
  // The slave side can be opened only after grantpt and unlockpt. O_NOCTTY keeps the
  // pseudo-terminal from becoming the test's controlling terminal. The size is set here, before
  // any display is made on it.
  Pty(int columns, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(slave_, &raw);
    // Raw mode switches off output processing, which could otherwise turn a newline into two
    // bytes, so the reader gets exactly what the display wrote.
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    resize(columns, rows);
  }
  ~Pty() {
    // The reader polls master_, so it has to be joined before the descriptors are closed;
    // destroying a thread that is still joinable would also end the program.
    stopReading();
    close(slave_);
    close(master_);
  }
  int slave() const { return slave_; }
  void resize(int columns, int rows) {
    // winsize takes rows before columns. The two zeros are the size in pixels, left unreported.
    winsize size{uint16_t(rows), uint16_t(columns), 0, 0};
    ioctl(slave_, TIOCSWINSZ, &size);
  }
  // Kept apart from the constructor so that a test can leave the terminal unread and let its
  // buffer fill up.
  void startReading() {
    reading_ = true;
    reader_ = std::thread([this] {
      char buffer[65536];
      while (reading_) {
        pollfd ready{master_, POLLIN, 0};
        // The 20 ms limit brings the loop back to look at reading_ even when nothing arrives, so
        // stopReading() never waits long for the join.
        if (poll(&ready, 1, 20) <= 0) continue;
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        // The text and the time of the last read change under one lock, so take() cannot see one
        // without the other.
        std::lock_guard<std::mutex> guard(lock_);
        received_.append(buffer, size_t(n));
        lastRead_ = std::chrono::steady_clock::now();
      }
    });
  }
  void stopReading() {
    reading_ = false;
    if (reader_.joinable()) reader_.join();
  }
  // Everything read once the terminal has been quiet for a moment.
  std::string take() {
    // Quiet is counted from the later of the last read and this call: 150 ms must pass after
    // asking even if the terminal was idle before, which gives bytes on their way time to arrive.
    // If output never pauses, the wait ends after its 10 seconds and what has come so far is
    // returned.
    auto asked = std::chrono::steady_clock::now();
    waitUntil([&] {
      std::lock_guard<std::mutex> guard(lock_);
      return std::chrono::steady_clock::now() - std::max(lastRead_, asked) > std::chrono::milliseconds(150);
    });
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    // Swapping empties the buffer, so the next call returns only later output.
    out.swap(received_);
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> reading_{false};
  std::mutex lock_;
  std::string received_;
  std::chrono::steady_clock::time_point lastRead_ = std::chrono::steady_clock::now();
};

// Waits for the writer to have taken `frames` frames, then reads what came.
std::string drawnOutput(host::TerminalOutput& display, Pty& pty, uint64_t frames) {
  // The count runs from the display's start, not from the last call, so callers pass 1, 2, 3 and
  // so on. A frame counts as drawn even when it had nothing to write.
  EXPECT_TRUE(waitUntil([&] { return display.stats().drawn >= frames; }));
  return pty.take();
}

TEST(TerminalArea, FourThreeCentred) {
  struct Case {
    int columns, rows;
    double aspect;
    TerminalArea area;
  } cases[] = {
      {160, 50, 2.0, {13, 0, 133, 50}}, {80, 25, 2.0, {6, 0, 67, 25}},  {80, 24, 2.0, {8, 0, 64, 24}},
      {200, 30, 2.0, {60, 0, 80, 30}},  {40, 50, 2.0, {0, 17, 40, 15}}, {160, 50, 1.0, {46, 0, 67, 50}},
      {1, 1, 2.0, {0, 0, 1, 1}},        {0, 0, 2.0, {0, 0, 1, 1}},      {80, 25, 0.0, {6, 0, 67, 25}},
  };
  // With cells twice as high as wide, 50 rows of a 4:3 picture need 50 * 4 / 3 * 2 = 133 columns,
  // and (160 - 133) / 2 leaves 13 on the left. At 40 x 50 the width is the limit: 15 rows,
  // starting at row 17. An aspect of 0 gives the same area as 2.0, and an empty terminal still
  // gets one cell.
  for (const Case& c : cases)
    EXPECT_EQ(host::fitTerminalArea(c.columns, c.rows, c.aspect), c.area)
        << c.columns << "x" << c.rows << " aspect " << c.aspect;
}

std::unique_ptr<host::TerminalOutput> displayOn(Pty& pty, TerminalLook look) {
  std::string message;
  auto display = host::makeTerminalOutput(pty.slave(), &look, 0, &message);
  // The failure is recorded here with the reason, but the null still goes back, so each caller
  // stops itself with an ASSERT.
  if (!display) ADD_FAILURE() << message;
  return display;
}

void expectQuadrants(const ScreenModel& screen, TerminalArea area, int tolerance) {
  // Samples the middle of each quadrant, away from the seams where one cell may mix two colours.
  // For the area {6, 0, 67, 25} these are columns 22 and 56 and rows 6 and 18.
  int x0 = area.column + area.columns / 4, x1 = area.column + area.columns * 3 / 4;
  int y0 = area.row + area.rows / 4, y1 = area.row + area.rows * 3 / 4;
  EXPECT_TRUE(looksLike(screen.seen(x0, y0), kRed, tolerance)) << std::hex << screen.seen(x0, y0);
  EXPECT_TRUE(looksLike(screen.seen(x1, y0), kGreen, tolerance)) << std::hex << screen.seen(x1, y0);
  EXPECT_TRUE(looksLike(screen.seen(x0, y1), kBlue, tolerance)) << std::hex << screen.seen(x0, y1);
  EXPECT_TRUE(looksLike(screen.seen(x1, y1), kWhite, tolerance)) << std::hex << screen.seen(x1, y1);
}

// Cells written since the last mark, and whether all lie inside the box.
int writtenCells(const ScreenModel& screen, int left, int top, int right, int bottom, bool* allInside) {
  // Right and bottom are exclusive. With no written cell at all the box test still passes, so
  // callers check the count as well.
  int count = 0;
  *allInside = true;
  for (int y = 0; y < screen.rows(); ++y)
    for (int x = 0; x < screen.columns(); ++x)
      if (screen.at(x, y).written) {
        ++count;
        if (x < left || x >= right || y < top || y >= bottom) *allInside = false;
      }
  return count;
}

TEST(TerminalDisplay, SymbolsDrawTheAreaAndThenOnlyWhatChanged) {
  Pty pty(80, 25);
  pty.startReading();
  auto display = displayOn(pty, {TerminalLook::Pixels::kSymbols, TerminalLook::Colours::kDirect});
  ASSERT_NE(display, nullptr);
  ScreenModel screen(80, 25);
  const TerminalArea area{6, 0, 67, 25};

  ASSERT_TRUE(display->open(320, 200));
  std::vector<uint16_t> picture = quadrants(320, 200);
  display->refresh(picture.data(), 320, 200);
  screen.feed(drawnOutput(*display, pty, 1));
  EXPECT_FALSE(screen.cursorVisible);
  EXPECT_FALSE(screen.autowrap);
  EXPECT_EQ(screen.syncBegins, 1);
  EXPECT_EQ(screen.syncEnds, 1);
  EXPECT_EQ(screen.outside, 0);
  bool inside;
  EXPECT_EQ(writtenCells(screen, area.column, 0, area.column + area.columns, 25, &inside), 67 * 25);
  EXPECT_TRUE(inside);
  expectQuadrants(screen, area, 8);

  // The same picture again: nothing to write.
  display->refresh(picture.data(), 320, 200);
  EXPECT_EQ(drawnOutput(*display, pty, 2), "");
  EXPECT_EQ(display->stats().written, 1u);

  // A white square in the red quadrant: only the cells around it.
  for (int y = 30; y < 70; ++y)
    for (int x = 40; x < 80; ++x) picture[size_t(y) * 320 + x] = 0xFFFF;
  // Forgets which cells were written but keeps their contents, so the next count covers this frame
  // alone.
  screen.markUnwritten();
  display->refresh(picture.data(), 320, 200);
  screen.feed(drawnOutput(*display, pty, 3));
  // Picture pixels scaled to cells, with a margin for cells the square only touches. Columns 40 to
  // 80 become 6 + 8 - 1 = 13 up to, not including, 6 + 16 + 2 = 24; rows 30 to 70 become 2 up to,
  // not including, 10.
  int changed = writtenCells(screen, area.column + 40 * 67 / 320 - 1, 30 * 25 / 200 - 1,
                             area.column + 80 * 67 / 320 + 2, 70 * 25 / 200 + 2, &inside);
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(inside) << changed << " cells";
  EXPECT_TRUE(looksLike(screen.seen(area.column + 60 * 67 / 320, 50 * 25 / 200), kWhite, 8));

  // A bigger terminal: cleared, drawn again in the new area.
  pty.resize(160, 50);
  // The model has to follow the terminal before the new frame is fed, or cells beyond 80 x 25
  // would fall outside its grid.
  screen.resize(160, 50);
  display->refresh(picture.data(), 320, 200);
  screen.feed(drawnOutput(*display, pty, 4));
  EXPECT_GE(screen.clears, 1);
  EXPECT_EQ(writtenCells(screen, 13, 0, 13 + 133, 50, &inside), 133 * 50);
  EXPECT_TRUE(inside);

  display->close();
  screen.feed(pty.take());
  EXPECT_TRUE(screen.cursorVisible);
  EXPECT_TRUE(screen.autowrap);
  // No synchronized update may stay open after closing; an extra end is allowed.
  EXPECT_GE(screen.syncEnds, screen.syncBegins);
  // This cell lay inside the drawn area, so the default colour here shows that the picture was
  // wiped.
  EXPECT_EQ(screen.seen(80, 25), host_test::kDefaultColour);  // cleared for the text page
}

TEST(TerminalDisplay, FewerColoursUseTheirOwnSequences) {
  struct Case {
    TerminalLook::Colours colours;
    const char* expected;
    const char* absent;
    int tolerance;  // how far the palette's red, green, blue and white may be
  } cases[] = {
      {TerminalLook::Colours::k256, "\x1b[38;5;", "38;2;", 60},
      {TerminalLook::Colours::k16, "m", "\x1b[38;", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.colours));
    Pty pty(80, 25);
    pty.startReading();
    auto display = displayOn(pty, {TerminalLook::Pixels::kSymbols, c.colours});
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->open(320, 240));
    std::vector<uint16_t> picture = quadrants(320, 240);
    display->refresh(picture.data(), 320, 240);
    std::string out = drawnOutput(*display, pty, 1);
    EXPECT_NE(out.find(c.expected), std::string::npos);
    EXPECT_EQ(out.find(c.absent), std::string::npos);
    ScreenModel screen(80, 25);
    screen.feed(out);
    // A 320 x 240 picture lands in the same area as a 320 x 200 one, since the fit looks only at
    // the terminal.
    expectQuadrants(screen, {6, 0, 67, 25}, c.tolerance);
    display->close();
  }
}

// CIELAB of 0xRRGGBB as light mixes it: the mean of linear RGB values.
struct CieLab {
  double l, a, b;
};
// Undoes the sRGB curve: 0 to 255 becomes linear light from 0 to 1. Values up to 10 (10 / 255 =
// 0.039) take the straight piece near black, the rest the power curve.
double linearOf(int value) {
  double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// Takes linear values from 0 to 1 and scales them by the D65 white point, so white (1, 1, 1) comes
// out near lightness 100 with almost no colour. The cube root gives way to a straight line close
// to black.
CieLab cieLabOf(double r, double g, double b) {
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
  double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
         z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}
double deltaE(const CieLab& p, const CieLab& q) { return std::hypot(p.l - q.l, p.a - q.a, p.b - q.b); }

// What a 4 x 4 block of cells of one colour looks like from a little way off.
CieLab seenBlock(int32_t rgb) {
  host::PaletteMix mix = host::fitPalette256(rgb);
  double r = 0, g = 0, b = 0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // The cell's position picks one of the mix's colours, so a 4 x 4 block shows their
      // proportions. The sums are in linear light because that is how neighbouring cells blend for
      // the eye; averaging the coded values would come out too dark.
      int index = host::palette256At(mix, x, y);
      EXPECT_GE(index, 16);  // the first 16 follow the user's theme
      int32_t shown = host::palette256Rgb(index);
      r += linearOf(shown >> 16 & 255);
      g += linearOf(shown >> 8 & 255);
      b += linearOf(shown & 255);
    }
  return cieLabOf(r / 16, g / 16, b / 16);
}
CieLab cieLabOf(int32_t rgb) { return cieLabOf(linearOf(rgb >> 16 & 255), linearOf(rgb >> 8 & 255), linearOf(rgb & 255)); }

// Measured in CIELAB, not in the space the fit uses: the 256 colours keep
// the show's hues (the warp's purples became grey and teal patches when
// the nearest cube colour was taken in RGB), and over every RGB565 colour
// the mixed blocks come about three times closer than the nearest alone.
TEST(TerminalPalette, ColoursFitByEyeWithOrderedMixes) {
  for (int32_t purple : {0x6A3D9A, 0x503080, 0x8050C0, 0x7A5AB0, 0x402060}) {
    SCOPED_TRACE(purple);
    EXPECT_LT(deltaE(seenBlock(purple), cieLabOf(purple)), 14.0);  // the nearest in RGB: 19 to 37
  }
  double sum = 0, worst = 0;
  int count = 0;
  // Steps of 5 take 13108 colours. As 5 shares no factor with 65536, the blue bits still run
  // through all 32 values instead of sticking to a few.
  for (uint32_t p = 0; p < 65536; p += 5) {
    uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
    // Repeating the top bits in the free low ones stretches the full range: 31 and 63 both become
    // 255, and 0 stays 0.
    int32_t rgb = int32_t((r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2));
    double d = deltaE(seenBlock(rgb), cieLabOf(rgb));
    sum += d;
    worst = std::max(worst, d);
    ++count;
  }
  EXPECT_LT(sum / count, 6.0);  // the nearest in RGB: 12
  EXPECT_LT(worst, 35.0);       // 55
  // A palette colour is itself, unmixed.
  for (int32_t exact : {0x000000, 0x5F0087, 0xAFD7FF, 0x080808, 0xEEEEEE}) {
    host::PaletteMix mix = host::fitPalette256(exact);
    EXPECT_EQ(mix.level, 0);
    EXPECT_EQ(host::palette256Rgb(mix.nearest), exact);
  }
}

// The host hands over only pictures worth showing; each goes out whole.
TEST(TerminalDisplay, PictureTerminalsGetOnePicturePerHandOver) {
  struct Case {
    TerminalLook::Pixels pixels;
    const char* start;
  } cases[] = {
      {TerminalLook::Pixels::kSixels, "\x1bP"},
      {TerminalLook::Pixels::kKitty, "\x1b_G"},
      {TerminalLook::Pixels::kIterm, "\x1b]1337;File="},
  };
  for (const Case& c : cases) {
    // Skips the escape character so that the trace stays readable.
    SCOPED_TRACE(c.start + 1);
    Pty pty(80, 25);
    pty.startReading();
    auto display = displayOn(pty, {c.pixels, TerminalLook::Colours::kDirect});
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(display->open(320, 200));
    std::vector<uint16_t> picture = quadrants(320, 200);
    display->refresh(picture.data(), 320, 200);
    std::string out = drawnOutput(*display, pty, 1);
    // Terminal positions count from 1, so the area's column 6, row 0 is row 1, column 7 here.
    size_t at = out.find("\x1b[1;7H");  // the area's corner
    ASSERT_NE(at, std::string::npos);
    // The cursor sequence is 6 bytes long; the picture has to begin right behind it, or it would
    // be placed elsewhere.
    EXPECT_EQ(out.find(c.start, at), at + 6);
    // Turns one red pixel black, so the second picture differs from the first.
    picture[0] = 0;
    display->refresh(picture.data(), 320, 200);
    std::string next = drawnOutput(*display, pty, 2);
    EXPECT_NE(next.find(c.start, next.find("\x1b[1;7H")), std::string::npos);
    if (c.pixels == TerminalLook::Pixels::kKitty) {
      EXPECT_LT(next.find("\x1b_Ga=d"), next.find("\x1b[1;7H"));  // the old picture freed first
    }
    display->close();
    std::string restore = pty.take();
    EXPECT_NE(restore.find("\x1b[?25h"), std::string::npos);
    if (c.pixels == TerminalLook::Pixels::kKitty) {
      EXPECT_NE(restore.find("\x1b_Ga=d"), std::string::npos);
    }
  }
}

TEST(TerminalDisplay, StalledTerminalDropsFramesAndStillCloses) {
  Pty pty(160, 50);
  auto display = displayOn(pty, {TerminalLook::Pixels::kSymbols, TerminalLook::Colours::kDirect});
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(display->open(320, 200));
  // Nobody reads: frames go out until the terminal's buffer is full, then
  // one stays half-written and every later refresh is dropped.
  uint32_t n = 0;
  auto refreshFor = [&](int milliseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      // A new seed for every frame, carried on between calls, keeps the frames different; an
      // unchanged picture would write nothing and never fill the buffer.
      std::vector<uint16_t> picture = noise(320, 200, n++);
      display->refresh(picture.data(), 320, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // No real count reaches this value, so the first round always runs. The loop ends once a whole
  // 300 ms round has written no further frame, or after 20 rounds.
  uint64_t written = ~0ull;
  for (int tries = 0; tries < 20 && display->stats().written != written; ++tries) {
    written = display->stats().written;
    refreshFor(300);
  }
  ASSERT_EQ(display->stats().written, written) << "the terminal never filled up";
  host::TerminalStats before = display->stats();
  refreshFor(300);
  host::TerminalStats stalled = display->stats();
  EXPECT_GT(stalled.offered, before.offered);
  // Every refresh offered during the stall must be counted as dropped, none of them queued.
  EXPECT_EQ(stalled.dropped - before.dropped, stalled.offered - before.offered);
  EXPECT_EQ(stalled.drawn, before.drawn);

  // Closing gives up on the half-written frame and leaves the terminal sane.
  std::thread closer([&] { display->close(); });
  // Leaves close() facing a full terminal for 1.5 s before anyone reads. The join comes ahead of
  // take(), so the restoring sequences have all been sent by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  pty.startReading();
  closer.join();
  std::string out = pty.take();
  // CAN (0x18) makes a terminal abandon an unfinished escape sequence. Showing the cursor and
  // clearing must come after it, or they could be swallowed by the half-written frame.
  size_t cancel = out.rfind('\x18');
  ASSERT_NE(cancel, std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", cancel), std::string::npos);
  EXPECT_NE(out.find("\x1b[2J", cancel), std::string::npos);
}

// ---- Inside tmux: this program, started again in a tmux pane, draws on
// the pane's terminal through the display the host would choose.

std::string marksFile() {
  const char* marks = std::getenv("KAVRO_TERMINAL_MARKS");
  return marks ? marks : "";
}

// Opens, appends and closes for each line, so the parent, which polls the file, sees it at once.
void mark(const std::string& text) { std::ofstream(marksFile(), std::ios::app) << text << "\n"; }

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Runs in the pane, where standard output is the screen under test, so results go to the marks
// file instead. Any mode other than "moving" holds a still picture.
int runChild(const std::string& mode) {
  std::string message;
  auto display = host::makeTerminalDisplay(host::HostOptions{}, &message);
  if (!display) {
    // Tells the parent there is no display, so it need not wait for its time limit.
    mark("none " + message);
    return 0;
  }
  display->open(320, 200);
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  std::vector<uint16_t> picture = quadrants(320, 200);
  if (mode == "moving") {
    // The machine's pace: a refresh every 1/60 s, the whole picture moving.
    int n = 0;
    while (elapsed() < 3.0) {
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + x] = uint16_t((x + n) * 97 ^ (y * 2 + n) * 2053);
      display->refresh(picture.data(), 320, 200);
      ++n;
      // Sleeps to fixed points counted from the start, so the time spent drawing does not add up
      // and slow the pace.
      std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * n));
    }
    auto* terminal = dynamic_cast<host::TerminalOutput*>(display.get());
    if (terminal) {
      host::TerminalStats s = terminal->stats();
      std::ostringstream line;
      line << "stats " << s.offered << " " << s.written << " " << s.dropped << " " << s.bytes << " " << elapsed();
      mark(line.str());
    }
  } else {
    while (elapsed() < 1.0) {
      display->refresh(picture.data(), 320, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    mark("drawn");
    // Keeps refreshing until the parent creates the stop file; the limit of 30 s from the start
    // ends the child even if the parent is gone.
    while (!fileExists(marksFile() + ".stop") && elapsed() < 30) {
      display->refresh(picture.data(), 320, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  }
  display->close();
  mark("closed");
  std::this_thread::sleep_for(std::chrono::seconds(30));  // keep the pane for the last look
  return 0;
}

// Initialised before main, so a copy started with the variable set does its drawing and leaves
// through _Exit without running a test. In an ordinary run the variable is absent and this does
// nothing.
[[maybe_unused]] const int kChild = [] {
  const char* mode = std::getenv("KAVRO_TERMINAL_CHILD");
  if (mode) std::_Exit(runChild(mode));
  return 0;
}();

// Returns standard output only; a command that cannot be started gives an empty string, and the
// exit status is not passed on.
std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

std::string readMarks(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TmuxPane {
 public:
  TmuxPane(int columns, int rows, const std::string& mode) {
    // A socket named after the process and the width gives each pane its own tmux server, apart
    // from the user's sessions and from other test runs.
    socket_ = "kavro-test-" + std::to_string(getpid()) + "-" + std::to_string(columns);
    char pattern[] = "/tmp/kavro-tmux-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    marks_ = pattern;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink() adds no terminating zero, hence the byte kept free above; on failure the path
    // becomes empty.
    self[n > 0 ? n : 0] = 0;
    std::string command = "env KAVRO_TERMINAL_CHILD=" + mode + " KAVRO_TERMINAL_MARKS=" + marks_ + " " + self;
    std::system(("tmux -L " + socket_ + " -f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
                 std::to_string(rows) + " '" + command + "'")
                    .c_str());
  }
  ~TmuxPane() {
    // Ending the server also ends a child still in its last long sleep; its files are removed
    // after that.
    std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str());
    unlink(marks_.c_str());
    unlink((marks_ + ".stop").c_str());
  }
  // Also true as soon as the child reports "none", which avoids a pointless 20 s wait. A true
  // result therefore does not prove that the text itself was found.
  bool waitForMark(const std::string& text) {
    return waitUntil(
        [&] {
          std::string marks = readMarks(marks_);
          return marks.find(text) != std::string::npos || marks.find("none") != std::string::npos;
        },
        20);
  }
  std::string marks() const { return readMarks(marks_); }
  void stop() { std::ofstream(marks_ + ".stop") << "stop\n"; }
  ScreenModel capture(int columns, int rows) const {
    // The -e switch keeps the colour sequences and -N the trailing spaces, without which coloured
    // blanks at a line's end would be lost. Each line is then placed on its own row, because the
    // captured text holds plain line breaks and no cursor moves.
    std::string text = runCommand("tmux -L " + socket_ + " capture-pane -p -e -N");
    ScreenModel screen(columns, rows);
    std::istringstream lines(text);
    std::string line;
    for (int row = 0; row < rows && std::getline(lines, line); ++row)
      screen.feed("\x1b[" + std::to_string(row + 1) + ";1H" + line);
    return screen;
  }
  std::string cursorFlag() const { return runCommand("tmux -L " + socket_ + " display -p '#{cursor_flag}'"); }

 private:
  std::string socket_, marks_;
};

TEST(TerminalDisplayInTmux, DrawsCentredAndLeavesAClearTextScreen) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int columns, rows;
    TerminalArea area;
  } cases[] = {{160, 50, {13, 0, 133, 50}}, {80, 25, {6, 0, 67, 25}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    TmuxPane pane(c.columns, c.rows, "still");
    ASSERT_TRUE(pane.waitForMark("drawn")) << pane.marks();
    ASSERT_EQ(pane.marks().find("none"), std::string::npos) << pane.marks();
    ScreenModel screen = pane.capture(c.columns, c.rows);
    expectQuadrants(screen, c.area, 60);
    for (int y = 0; y < c.rows; ++y) {
      // The screen's outer columns and the two that border the area: 0, 12, 146 and 159 in the
      // wide pane, 0, 5, 73 and 79 in the narrow one.
      for (int x : {0, c.area.column - 1, c.area.column + c.area.columns, c.columns - 1}) {
        EXPECT_EQ(screen.at(x, y).symbol, uint32_t(' ')) << x << "," << y;
        EXPECT_EQ(screen.at(x, y).background, host_test::kDefaultColour) << x << "," << y;
      }
    }
    pane.stop();
    ASSERT_TRUE(pane.waitForMark("closed"));
    // The mark travels through a file and can overtake the last bytes on the terminal, so tmux
    // gets a moment to take them in.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ScreenModel after = pane.capture(c.columns, c.rows);
    int marked = 0;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.columns; ++x)
        if (after.at(x, y).symbol != ' ' || after.at(x, y).background != host_test::kDefaultColour) ++marked;
    EXPECT_EQ(marked, 0);
    EXPECT_EQ(pane.cursorFlag(), "1\n");
  }
}

TEST(TerminalDisplayInTmux, MovingPictureKeepsToTheRateCap) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  for (auto size : {std::pair{160, 50}, std::pair{80, 25}}) {
    TmuxPane pane(size.first, size.second, "moving");
    // The child writes its stats line before "closed", so the line is complete once this mark
    // shows up.
    ASSERT_TRUE(pane.waitForMark("closed")) << pane.marks();
    std::istringstream stats(pane.marks().substr(pane.marks().find("stats")));
    std::string word;
    uint64_t offered = 0, written = 0, dropped = 0, bytes = 0;
    double seconds = 0;
    stats >> word >> offered >> written >> dropped >> bytes >> seconds;
    ASSERT_GT(seconds, 0);
    std::cout << "terminal " << size.first << "x" << size.second << ": " << written / seconds << " frames/s of "
              << offered / seconds << " offered, " << bytes / seconds / 1024 << " KiB/s\n";
    EXPECT_GT(written, 0u);
    // The numbers are unsigned: if more frames were written and dropped than offered, the
    // difference would wrap to a huge value and fail too.
    EXPECT_LE(offered - written - dropped, 1u);            // one frame may still be on its way
    // A run of 3 s allows 3 * 30 / 0.9 + 2 = 102 frames, out of roughly 180 offered.
    EXPECT_LE(written, uint64_t(seconds * 30 / 0.9) + 2);  // the cap lets a refresh come a tenth early
  }
}

}  // namespace
