// The window display under a private X server: the picture on screen is
// the frame buffer, stretched to 4:3, letterboxed, pixels kept sharp.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/options.h"
#include "host/sdl/sdl_backends.h"
#include "host/sdl/sdl_keys.h"
#include "host/text_screen.h"
#include "host_xvfb.h"
#include "machine/platform.h"

namespace {

using host_test::Screenshot;
using host_test::Xvfb;

class WindowDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // SDL unloads the X and GL libraries at the end, and the leak checker
    // cannot name the allocations they keep for the process's life. Kept
    // loaded, they are named and left out by tests/lsan.supp.
    for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXfixes.so.3", "libXi.so.6",
                                "libXrandr.so.2", "libXss.so.1", "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(library, RTLD_NOW | RTLD_NODELETE);
#endif
    if (!host_test::onPath("Xvfb") || !host_test::onPath("xwd")) return;
    server_ = new Xvfb;
    if (!server_->start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!host_test::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  static Xvfb* server_;
};
Xvfb* WindowDisplayTest::server_ = nullptr;

std::vector<uint16_t> noisePicture(int width, int height) {
  std::vector<uint16_t> picture(size_t(width) * height);
  uint32_t state = 12345;
  for (uint16_t& p : picture) {
    state = state * 1103515245u + 12345u;
    p = uint16_t(state >> 16);
  }
  return picture;
}

uint32_t rgbOf565(uint16_t p) {
  uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -6 || d > 6) return false;
  }
  return true;
}

SDL_Window* kavroWindow() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window && std::strcmp(SDL_GetWindowTitle(window), "Kavro") == 0) return window;
  }
  return nullptr;
}

struct ShownCheck {
  std::string problem;  // empty: the screen shows the picture
  int wrongPixels = 0, litBarPixels = 0;
};

// Checks the screen against the picture: every source pixel at the centre
// of where it should land, and black bars around the 4:3 area.
ShownCheck checkShown(const std::vector<uint16_t>& picture, int width, int height, const std::string& server) {
  ShownCheck check;
  SDL_Window* window = kavroWindow();
  if (!window) return {"no window"};
  int wx, wy, ww, wh;
  SDL_GetWindowPosition(window, &wx, &wy);
  SDL_GetWindowSize(window, &ww, &wh);
  Screenshot shot;
  if (!host_test::takeScreenshot(server, &shot)) return {"no screenshot"};
  if (wx < 0 || wy < 0 || wx + ww > shot.width || wy + wh > shot.height) return {"window off the screen"};

  // The 4:3 area, as large as fits, centred.
  double scale = std::min(ww / 4.0, wh / 3.0);
  double areaW = scale * 4, areaH = scale * 3;
  double left = (ww - areaW) / 2, top = (wh - areaH) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = wx + int(left + (x + 0.5) * areaW / width);
      int sy = wy + int(top + (y + 0.5) * areaH / height);
      uint32_t want = rgbOf565(picture[size_t(y) * width + x]);
      if (near(shot.at(sx, sy), want)) continue;
      if (check.wrongPixels++ == 0) {
        std::ostringstream text;
        text << "pixel " << x << "," << y << " at " << sx << "," << sy << ": " << std::hex << shot.at(sx, sy) << " not "
             << want;
        check.problem = text.str();
      }
    }
  }
  for (int y = 0; y < wh; ++y) {
    for (int x = 0; x < ww; ++x) {
      bool edge = x >= left - 1 && x < left + areaW + 1 && y >= top - 1 && y < top + areaH + 1;
      if (!edge && shot.at(wx + x, wy + y) != 0) ++check.litBarPixels;
    }
  }
  if (check.problem.empty() && check.litBarPixels) check.problem = "lit pixels in the bars";
  return check;
}

// Shows the picture until the screen has it (a new or resized window takes
// a moment to settle), then expects it right.
void expectShown(host::DisplayBackend& display, const std::vector<uint16_t>& picture, int width, int height,
                 const std::string& server) {
  ShownCheck check;
  for (int attempt = 0; attempt < 40; ++attempt) {
    display.pumpEvents();
    display.refresh(picture.data(), width, height);
    SDL_Delay(50);
    check = checkShown(picture, width, height, server);
    if (check.problem.empty()) break;
  }
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.wrongPixels, 0) << "of " << width * height << " pixels";
  EXPECT_EQ(check.litBarPixels, 0);
}

// Shows the picture until the screen has it, then expects every source
// pixel to fill its own k x k block from the window's corner.
void expectBlocks(host::DisplayBackend& display, const std::vector<uint16_t>& picture, int width, int height, int k,
                  const std::string& server) {
  int wrong = 0;
  std::string first;
  for (int attempt = 0; attempt < 40; ++attempt) {
    display.pumpEvents();
    display.refresh(picture.data(), width, height);
    SDL_Delay(50);
    int wx, wy;
    SDL_GetWindowPosition(kavroWindow(), &wx, &wy);
    Screenshot shot;
    if (!host_test::takeScreenshot(server, &shot)) continue;
    wrong = 0;
    first.clear();
    for (int y = 0; y < height * k; ++y) {
      for (int x = 0; x < width * k; ++x) {
        if (near(shot.at(wx + x, wy + y), rgbOf565(picture[size_t(y / k) * width + x / k]))) continue;
        if (wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
      }
    }
    if (wrong == 0) break;
  }
  EXPECT_EQ(wrong, 0) << "first wrong window pixel at " << first;
}

TEST(WindowDisplayNoServer, NullWithMessage) {
  const char* saved = std::getenv("DISPLAY");
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string message;
  EXPECT_EQ(host::makeWindowDisplay(host::HostOptions{}, &message), nullptr);
  EXPECT_FALSE(message.empty());
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

TEST_F(WindowDisplayTest, ScaledWindowShows320x200StretchedTo43) {
  host::HostOptions options;
  options.scale = 2;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 200));
  SDL_Window* window = kavroWindow();
  ASSERT_NE(window, nullptr);
  int ww, wh;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(wh, 480);
  EXPECT_GT(display->refreshRate(), 0.0);
  expectShown(*display, noisePicture(320, 200), 320, 200, server_->display());

  // A band of rows changed: drawn and sent alone, the window shows the new
  // picture whole.
  std::vector<uint16_t> changed = noisePicture(320, 200);
  for (size_t i = 50 * 320; i < 81 * 320; ++i) changed[i] = uint16_t(~changed[i]);
  expectShown(*display, changed, 320, 200, server_->display());

  // A wider window after a resize: bars left and right.
  SDL_SetWindowSize(window, 900, 480);
  expectShown(*display, noisePicture(320, 200), 320, 200, server_->display());

  display->close();
  EXPECT_EQ(kavroWindow(), nullptr);
}

TEST_F(WindowDisplayTest, FullscreenLetterboxesEveryMode) {
  host::HostOptions options;
  options.fullscreen = true;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  // The screen is 5:4, so the bars are above and below.
  const int modes[][2] = {{640, 400}, {320, 240}, {640, 480}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(testing::Message() << mode[0] << "x" << mode[1]);
    ASSERT_TRUE(display->open(mode[0], mode[1]));
    expectShown(*display, noisePicture(mode[0], mode[1]), mode[0], mode[1], server_->display());
  }
  display->close();
}

void pushKey(Uint32 type, SDL_Scancode key, Uint16 modifiers) {
  SDL_Event event{};
  event.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.keysym.scancode = key;
  event.key.keysym.sym = SDL_GetKeyFromScancode(key);
  event.key.keysym.mod = modifiers;
  SDL_PushEvent(&event);
}

TEST_F(WindowDisplayTest, KeysAndCloseRequestsReachTheKeyboard) {
  std::string message;
  auto display = host::makeWindowDisplay(host::HostOptions{}, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 240));
  display->pumpEvents();
  while (machine::keyWaiting()) machine::readKey();

  pushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0);
  display->pumpEvents();
  EXPECT_EQ(machine::inPort(0x60), 0x01);
  pushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE, 0);
  display->pumpEvents();
  EXPECT_EQ(machine::inPort(0x60), 0x81);
  pushKey(SDL_KEYDOWN, SDL_SCANCODE_K, KMOD_LSHIFT);
  pushKey(SDL_KEYUP, SDL_SCANCODE_K, KMOD_LSHIFT);
  display->pumpEvents();
  ASSERT_TRUE(machine::keyWaiting());
  EXPECT_EQ(machine::readKey(), 0x011B);
  ASSERT_TRUE(machine::keyWaiting());
  EXPECT_EQ(machine::readKey(), 0x254B);  // K
  EXPECT_FALSE(machine::keyWaiting());

  // Closing the window asks for SDL_QUIT as well: one Esc, not two.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  display->pumpEvents();
  EXPECT_EQ(machine::inPort(0x60), 0x81);
  ASSERT_TRUE(machine::keyWaiting());
  EXPECT_EQ(machine::readKey(), 0x011B);
  EXPECT_FALSE(machine::keyWaiting());
  display->close();
}

TEST(PcKeys, ScanCodesAndCharacters) {
  struct Case {
    SDL_Scancode key;
    Uint16 modifiers;
    uint8_t scanCode, ascii;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, 0, 0x01, 27},
      {SDL_SCANCODE_RETURN, 0, 0x1C, 13},
      {SDL_SCANCODE_KP_ENTER, 0, 0x1C, 13},
      {SDL_SCANCODE_UP, 0, 0x48, 0},
      {SDL_SCANCODE_DOWN, 0, 0x50, 0},
      {SDL_SCANCODE_LEFT, 0, 0x4B, 0},
      {SDL_SCANCODE_RIGHT, 0, 0x4D, 0},
      {SDL_SCANCODE_A, 0, 0x1E, 'a'},
      {SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E, 'A'},
      {SDL_SCANCODE_A, KMOD_CAPS, 0x1E, 'A'},
      {SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, 0x1E, 'a'},
      {SDL_SCANCODE_C, KMOD_LCTRL, 0x2E, 3},
      {SDL_SCANCODE_1, KMOD_LSHIFT, 0x02, '!'},
      {SDL_SCANCODE_1, KMOD_CAPS, 0x02, '1'},
      {SDL_SCANCODE_SPACE, 0, 0x39, ' '},
      {SDL_SCANCODE_F12, 0, 0x58, 0},
      {SDL_SCANCODE_KP_8, KMOD_NUM, 0x48, '8'},
      {SDL_SCANCODE_KP_8, 0, 0x48, 0},
      {SDL_SCANCODE_APPLICATION, 0, 0, 0},
  };
  for (const Case& c : cases) {
    host::PcKey key = host::pcKeyFor(c.key, c.modifiers);
    EXPECT_EQ(key.scanCode, c.scanCode) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(key.ascii, c.ascii) << SDL_GetScancodeName(c.key) << " modifiers " << c.modifiers;
  }
}

// F11 and Alt+Enter belong to the window: they toggle fullscreen and
// never reach the PC's keyboard.
TEST_F(WindowDisplayTest, F11AndAltEnterToggleFullscreen) {
  host::HostOptions options;
  options.scale = 2;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(720, 400));
  display->pumpEvents();
  while (machine::keyWaiting()) machine::readKey();
  SDL_Window* window = kavroWindow();
  auto fullscreen = [&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0; };
  ASSERT_FALSE(fullscreen());

  pushKey(SDL_KEYDOWN, SDL_SCANCODE_F11, 0);
  pushKey(SDL_KEYUP, SDL_SCANCODE_F11, 0);
  display->pumpEvents();
  EXPECT_TRUE(fullscreen());
  int ww, wh;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 1280);
  EXPECT_EQ(wh, 1024);

  pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT);
  pushKey(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LALT);
  display->pumpEvents();
  EXPECT_FALSE(fullscreen());
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 640);
  EXPECT_EQ(wh, 480);
  EXPECT_FALSE(machine::keyWaiting()) << "no Enter and no F11 for the PC";
  EXPECT_NE(machine::inPort(0x60), 0x1C);

  // Enter alone is the PC's.
  pushKey(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 0);
  display->pumpEvents();
  ASSERT_TRUE(machine::keyWaiting());
  EXPECT_EQ(machine::readKey(), 0x1C0D);
  EXPECT_FALSE(fullscreen());
  display->close();
}

TEST_F(WindowDisplayTest, ScaleLargerThanTheScreenIsCutToFit) {
  host::HostOptions options;
  options.scale = 16;  // 5120 x 3840 on a 1280 x 1024 screen
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  // The text screen before it says nothing: it never fits in whole numbers.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(display->open(720, 400));
  display->refresh(noisePicture(720, 400).data(), 720, 400);
  ASSERT_TRUE(display->open(320, 200));
  std::string err = testing::internal::GetCapturedStderr();
  int ww, wh;
  SDL_GetWindowSize(kavroWindow(), &ww, &wh);
  EXPECT_EQ(ww, 1280);
  EXPECT_EQ(wh, 960);
  EXPECT_EQ(err, "kavro: --scale=16 makes a window larger than the screen (1280x1024); using --scale=4\n");
  display->close();
}

// With --integer-scale every source pixel covers the same whole block of
// screen pixels: 3 x 3 for 320 x 200 in the 960 x 720 window (the nearest
// to 4:3 that fits), centred.
// Whole-number scaling: 320 x 240 in the 960 x 720 window is 3 x 3 blocks;
// 320 x 200 has no whole factors within 5% of 4:3 in 720 lines, so it is
// drawn sharp at 4:3, and one line says so (none for the text screen).
TEST_F(WindowDisplayTest, IntegerScaleGivesEveryPixelTheSameBlock) {
  host::HostOptions options;
  options.scale = 3;
  options.integerScale = true;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 240));
  expectBlocks(*display, noisePicture(320, 240), 320, 240, 3, server_->display());
  // The text screen before it says nothing: it never fits in whole numbers.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(display->open(720, 400));
  display->refresh(noisePicture(720, 400).data(), 720, 400);
  ASSERT_TRUE(display->open(320, 200));
  display->refresh(noisePicture(320, 200).data(), 320, 200);
  display->refresh(noisePicture(320, 200).data(), 320, 200);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "kavro: no whole-number scale of 320 x 200 comes within 5% of 4:3 on 960 x 720; drawn sharp at 4:3\n");
  display->close();
}

// The CRT wants a whole scale of 3: in the 640 x 480 window 320 x 240
// keeps its whole 2 x 2, in plain blocks, and the line says just that.
TEST_F(WindowDisplayTest, CrtBelowScaleThreeKeepsWholePlainBlocksAndSaysSo) {
  host::HostOptions options;
  options.scale = 2;
  options.look = host::Look::kCrt;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(display->open(320, 240));
  expectBlocks(*display, noisePicture(320, 240), 320, 240, 2, server_->display());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kavro: --look=crt needs a whole scale of 3 or more; 320 x 240 is drawn in plain 2 x 2 blocks (640 x 480)\n");
  display->close();
}

// Fullscreen on 1920 x 1080 the 4:3 area is 1440 x 1080, 4.5 times the
// 320 x 240 mode: in the sharp look every source pixel is 4.5 screen pixels
// wide and high, its edges mixed in one screen pixel, where plain pixels
// alternate 4 and 5. Measured on black and white stripes: each one's
// light (or darkness) summed across the screen.
TEST_F(WindowDisplayTest, SharpFullscreenGivesEverySourcePixelTheSameSize) {
  Xvfb wide;
  ASSERT_TRUE(wide.start("1920x1080x24"));
  setenv("DISPLAY", wide.display().c_str(), 1);
  host::HostOptions options;
  options.fullscreen = true;
  options.look = host::Look::kSharp;
  std::string message;
  auto display = host::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 240));
  std::vector<uint16_t> picture(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + x] = (x + y) % 2 ? 0xFFFF : 0;
  auto light = [](uint32_t rgb) {
    double c = ((rgb >> 8) & 255) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  double widest = 0, narrowest = 1e9;
  for (int attempt = 0; attempt < 40; ++attempt) {
    display->pumpEvents();
    display->refresh(picture.data(), 320, 240);
    SDL_Delay(50);
    Screenshot shot;
    if (!host_test::takeScreenshot(wide.display(), &shot) || shot.width != 1920) continue;
    if (shot.at(240 + 6, 2) != 0xFFFFFF) continue;  // not drawn yet: source pixel (1, 0) is white
    // Across row 100 and down column 101 of the source (away from the edges).
    widest = 0, narrowest = 1e9;
    for (int axis = 0; axis < 2; ++axis) {
      std::vector<double> size(320, 0.0);
      for (int i = 0; i < (axis ? 1080 : 1440); ++i) {
        double at = (i + 0.5) * (axis ? 240.0 / 1080 : 320.0 / 1440) - 0.5;
        int first = std::max(0, int(std::floor(at))), second = std::min(axis ? 239 : 319, first + 1);
        int x = axis ? 240 + 101 * 1440 / 320 + 2 : 240 + i, y = axis ? i : 100 * 1080 / 240 + 2;
        double l = light(shot.at(x, y));
        int other = axis ? 101 : 100;  // the stripes' phase on the other axis
        bool firstWhite = (first + other) % 2 == 1;
        size[size_t(first)] += firstWhite ? l : 1 - l;
        if (second != first) size[size_t(second)] += firstWhite ? 1 - l : l;
      }
      for (int k = 2; k < (axis ? 238 : 318); ++k) {
        widest = std::max(widest, size[size_t(k)]);
        narrowest = std::min(narrowest, size[size_t(k)]);
      }
    }
    if (widest - narrowest < 0.25) break;
  }
  // Within one pixel is the promise; plain pixels (4 and 5) just keep it,
  // so the sharp look is held to a quarter.
  EXPECT_LE(widest - narrowest, 0.25) << "source pixels from " << narrowest << " to " << widest << " screen pixels";
  EXPECT_NEAR((widest + narrowest) / 2, 4.5, 0.6);
  display->close();
  display.reset();
  setenv("DISPLAY", server_->display().c_str(), 1);
}

// ---- The program's window in text mode, read back from the screen.

struct ScreenText {
  std::vector<std::string> rows;  // printable ASCII, '.' for other codes, '#' unreadable
  std::vector<std::vector<uint8_t>> attributes;
  bool vgaColours = true;  // every pixel one of the 16 text colours
  std::string row(int index) const { return index < int(rows.size()) ? rows[size_t(index)] : ""; }
  int find(const std::string& text) const {
    for (size_t r = 0; r < rows.size(); ++r)
      if (rows[r].find(text) != std::string::npos) return int(r);
    return -1;
  }
};

int vgaColourOf(uint32_t rgb) {
  for (int i = 0; i < 16; ++i) {
    const uint8_t* c = host::kVgaTextPalette[i];
    if (near(rgb, uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2])) return i;
  }
  return -1;
}

// Samples each of the 720 x 400 text pixels at the centre of where it lands
// in the window, and reads each cell back as the glyph and the two colours
// the renderer would have drawn it with.
bool readScreenText(const std::string& server, int wx, int wy, int ww, int wh, ScreenText* out) {
  Screenshot shot;
  if (!host_test::takeScreenshot(server, &shot)) return false;
  if (wx < 0 || wy < 0 || wx + ww > shot.width || wy + wh > shot.height) return false;
  double areaW = std::min(ww / 4.0, wh / 3.0) * 4, areaH = areaW * 3 / 4;
  double left = wx + (ww - areaW) / 2, top = wy + (wh - areaH) / 2;
  *out = ScreenText{};
  for (int row = 0; row < 25; ++row) {
    std::string text;
    std::vector<uint8_t> attributes;
    for (int column = 0; column < 80; ++column) {
      int colour[16][9];
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 9; ++x) {
          int sx = int(left + (column * 9 + x + 0.5) * areaW / 720);
          int sy = int(top + (row * 16 + y + 0.5) * areaH / 400);
          colour[y][x] = vgaColourOf(shot.at(sx, sy));
          if (colour[y][x] < 0) out->vgaColours = false;
        }
      char shown = '#';
      uint8_t attribute = 0;
      // A second pass leaves out the lines the cursor may cover.
      for (int pass = 0; pass < 2 && shown == '#'; ++pass)
        for (int i = 0; i < 256 && shown == '#'; ++i) {
          int code = (i + 0x20) & 0xFF;  // a blank cell reads as a space
          const uint8_t* glyph = host::textGlyph(uint8_t(code));
          bool line = code >= 0xC0 && code <= 0xDF;
          int fg = -1, bg = -1;
          bool fits = true;
          for (int y = 0; y < 16 && fits; ++y) {
            if (pass == 1 && (y == 13 || y == 14)) continue;
            unsigned bits = unsigned(glyph[y]) << 1 | (line ? glyph[y] & 1 : 0);
            for (int x = 0; x < 9 && fits; ++x) {
              int& want = (bits >> (8 - x)) & 1 ? fg : bg;
              if (want < 0) want = colour[y][x];
              fits = want == colour[y][x];
            }
          }
          if (!fits) continue;
          shown = code >= 0x20 && code < 0x7F ? char(code) : '.';
          attribute = uint8_t((bg < 0 ? 0 : bg) << 4 | (fg < 0 ? 0 : fg));
        }
      text += shown;
      attributes.push_back(attribute);
    }
    out->rows.push_back(text);
    out->attributes.push_back(attributes);
  }
  return true;
}

std::string windowGeometry() {
  FILE* pipe = popen("xdotool search --name '^Kavro$' getwindowgeometry --shell 2>/dev/null", "r");
  if (!pipe) return "";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  return text;
}

int geometryField(const std::string& text, const std::string& name) {
  size_t at = text.find(name + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 1);
}

// Waits until the program's window shows a text screen for which `ready`
// holds; false after the timeout.
template <typename Ready>
bool waitForScreen(const std::string& server, ScreenText* text, Ready ready, int timeoutMs = 15000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    std::string geometry = windowGeometry();
    int x = geometryField(geometry, "X"), y = geometryField(geometry, "Y");
    int w = geometryField(geometry, "WIDTH"), h = geometryField(geometry, "HEIGHT");
    if (w > 0 && h > 0 && readScreenText(server, x, y, w, h, text) && ready(*text)) return true;
    usleep(100000);
  }
  return false;
}

std::string dump(const ScreenText& text) {
  std::string out;
  for (const std::string& row : text.rows) out += row + "\n";
  return out;
}

void pressKey(const char* key) {
  std::string command = std::string("xdotool key ") + key;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The program from the start: the sound setup's box drawn and answered
// from the window's keyboard, then the start-up log and the countdown, all
// as VGA text in the window.
TEST_F(WindowDisplayTest, ProgramShowsSetupLogAndCountdownInTheWindow) {
  if (!host_test::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::string dir = std::string(KAVRO_BINARY_DIR) + "/window_text_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  pid_t child = fork();
  if (child == 0) {
    // No terminal: keys can come only from the window.
    std::freopen("/dev/null", "r", stdin);
    std::freopen((dir + "/out.txt").c_str(), "w", stdout);
    std::freopen((dir + "/err.txt").c_str(), "w", stderr);
    // Plain pixels: the text is read back pixel by pixel in its colours.
    execl(KAVRO_PROGRAM, KAVRO_PROGRAM, "--window", "--no-audio", "--scale=3", "--look=pixel", "/S", (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};

  ScreenText text;
  auto dialogShown = [](const ScreenText& t) { return t.find("Sound setup") >= 0; };
  ASSERT_TRUE(waitForScreen(server_->display(), &text, dialogShown)) << dump(text);
  // The first read can catch the window half redrawn; the dialog, waiting
  // for a key, stands still, so a second look a little later sees it whole.
  usleep(300000);
  ASSERT_TRUE(waitForScreen(server_->display(), &text, dialogShown)) << dump(text);
  EXPECT_TRUE(text.vgaColours);
  int title = text.find("Sound setup");
  int devices = text.find("Output device");
  ASSERT_GE(devices, 0) << dump(text);
  EXPECT_NE(text.row(devices).find("Mixing rate"), std::string::npos);
  int first = int(text.row(devices + 1).find("default output"));
  ASSERT_GE(first, 0) << dump(text);
  EXPECT_EQ(text.attributes[size_t(devices + 1)][size_t(first)], 0x70) << "the chosen entry: black on grey";
  EXPECT_EQ(text.attributes[size_t(title)][size_t(text.row(title).find("Sound"))], 0x1E) << "yellow on blue";
  EXPECT_EQ(text.row(0).substr(0, 4), "....") << "the shaded backdrop, no cursor over it";

  // Down moves the choice to "no sound"; Enter takes it.
  pressKey("Down");
  ASSERT_TRUE(waitForScreen(server_->display(), &text, [&](const ScreenText& t) {
    int row = t.find("no sound");
    return row >= 0 && t.attributes[size_t(row)][t.row(row).find("no sound")] == 0x70;
  })) << dump(text);
  pressKey("Return");

  // The start-up log follows, and the countdown.
  ASSERT_TRUE(waitForScreen(server_->display(), &text, [](const ScreenText& t) {
    return t.find("countdown... 3") >= 0 || t.find("countdown... 2") >= 0 || t.find("countdown... 1") >= 0;
  })) << dump(text);
  EXPECT_TRUE(text.vgaColours);
  EXPECT_NE(text.row(0).find("Kavro"), std::string::npos) << dump(text);
  EXPECT_EQ(text.attributes[0][0], 0x30) << "the banner bar: black on cyan";
  int audio = text.find("audio..: 'no sound");
  EXPECT_GE(audio, 0) << dump(text);
  if (audio >= 0) {
    EXPECT_EQ(text.attributes[size_t(audio)][0], 0x03) << "cyan label";
    EXPECT_EQ(text.attributes[size_t(audio)][10], 0x0B) << "light cyan value";
  }
  EXPECT_GE(text.find("loading music..."), 0) << dump(text);
  EXPECT_GE(text.find("opening file library..."), 0) << dump(text);

  // A key ends the countdown and the show starts; Esc ends it.
  pressKey("Escape");
  usleep(500000);
  pressKey("Escape");
  int status = -1;
  for (int waited = 0; waited < 10000 && waitpid(child, &status, WNOHANG) == 0; waited += 50) usleep(50000);
  ASSERT_TRUE(WIFEXITED(status)) << "the program did not end after Esc";
  EXPECT_EQ(WEXITSTATUS(status), 1) << "Esc ends the show as a panic";
  FILE* err = std::fopen((dir + "/err.txt").c_str(), "r");
  std::string errors;
  if (err) {
    char line[512];
    while (std::fgets(line, sizeof line, err)) errors += line;
    std::fclose(err);
  }
  EXPECT_EQ(errors.find("no keyboard"), std::string::npos) << errors;
  std::system(("rm -rf '" + dir + "'").c_str());
}


// ---- The player in the window.

struct ProgramInWindow {
  pid_t pid = -1;
  std::string dir;
  ProgramInWindow(const std::string& name, const std::vector<std::string>& arguments) {
    dir = std::string(KAVRO_BINARY_DIR) + "/" + name + "_" + std::to_string(getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::freopen("/dev/null", "r", stdin);
      std::freopen((dir + "/out.txt").c_str(), "w", stdout);
      std::freopen((dir + "/err.txt").c_str(), "w", stderr);
      std::vector<char*> argv = {const_cast<char*>(KAVRO_PROGRAM)};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KAVRO_PROGRAM, argv.data());
      _exit(127);
    }
  }
  // The exit status, or -1 when it did not end within the time.
  int waitForExit(int ms) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -1;
  }
  ~ProgramInWindow() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> lines;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, file)) lines.emplace_back(line);
  std::fclose(file);
  return lines;
}

// n position row hash of a frame-log line (its time left out).
std::string withoutTime(const std::string& line) {
  std::istringstream fields(line);
  std::string n, ms, rest;
  fields >> n >> ms;
  std::getline(fields, rest);
  return n + rest;
}

bool sameScreen(const std::string& display) {
  Screenshot a, b;
  if (!host_test::takeScreenshot(display, &a)) return false;
  usleep(400000);
  if (!host_test::takeScreenshot(display, &b)) return false;
  return a.rgb == b.rgb;
}

// Pause holds the picture, '.' moves it one frame, seeks land on the
// unbroken show's frames: every picture right after a seek is the headless
// show's at that moment, number, music and hash.
TEST_F(WindowDisplayTest, PauseStepAndSeekDrivenByKeys) {
  if (!host_test::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::string unbrokenLog = std::string(KAVRO_BINARY_DIR) + "/player_unbroken_" + std::to_string(getpid()) + ".log";
  ASSERT_EQ(std::system(("env -u DISPLAY '" KAVRO_PROGRAM "' --headless --frame-log=" + unbrokenLog + " >/dev/null 2>&1")
                            .c_str()),
            0);
  std::vector<std::string> unbroken;
  for (const std::string& line : logLines(unbrokenLog))
    if (line[0] != '#') unbroken.push_back(withoutTime(line));
  std::remove(unbrokenLog.c_str());
  ASSERT_FALSE(unbroken.empty());

  ProgramInWindow program("player_window", {"--window", "--no-audio", "--scale=3", "--look=pixel", "--frame-log=log"});
  ScreenText text;
  ASSERT_TRUE(waitForScreen(server_->display(), &text, [](const ScreenText& t) { return t.find("countdown") >= 0; }));
  usleep(6000000);  // the countdown, and the warning picture's first seconds
  pressKey("Right");
  usleep(1500000);
  pressKey("space");
  usleep(600000);
  EXPECT_TRUE(sameScreen(server_->display())) << "paused, the picture holds";
  Screenshot before, after;
  ASSERT_TRUE(host_test::takeScreenshot(server_->display(), &before));
  pressKey("period");
  usleep(600000);
  ASSERT_TRUE(host_test::takeScreenshot(server_->display(), &after));
  EXPECT_NE(before.rgb, after.rgb) << "'.' shows the next frame";
  EXPECT_TRUE(sameScreen(server_->display())) << "and holds it";
  pressKey("space");
  usleep(1000000);
  EXPECT_FALSE(sameScreen(server_->display())) << "playing again";
  for (const char* key : {"Next", "Next", "Left", "Prior", "Home"}) {
    pressKey(key);
    usleep(1500000);
  }
  usleep(3000000);  // the warning picture again, then the show
  pressKey("Escape");
  EXPECT_EQ(program.waitForExit(10000), 1);

  std::vector<std::string> lines = logLines(program.dir + "/log");
  int seeks = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("# seek ", 0) != 0) continue;
    ++seeks;
    if (lines[i + 1][0] == '#') continue;
    std::string got = withoutTime(lines[i + 1]);
    size_t n = std::stoul(got);
    ASSERT_LT(n, unbroken.size()) << got;
    EXPECT_EQ(got, unbroken[n]) << "after " << lines[i];
  }
  // Right; Page Down (its timeline run and its seek one move); Page Down,
  // Left, Page Up, Home.
  EXPECT_EQ(seeks, 6);
}

// After the show the window holds the closing lines until a key.
TEST_F(WindowDisplayTest, ClosingScreenHeldUntilAKey) {
  if (!host_test::onPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  ProgramInWindow program("player_closing",
                          {"--window", "--no-audio", "--scale=3", "--look=pixel", "--start=2:30", "--hold-end=30"});
  ScreenText text;
  ASSERT_TRUE(waitForScreen(
      server_->display(), &text, [](const ScreenText& t) { return t.find("Greetings to all visitors") >= 0; }, 30000))
      << dump(text);
  EXPECT_EQ(text.find("Kavro - a Brenn Vaskor production, 2026"), 0) << dump(text);
  EXPECT_EQ(text.find("Greetings to all visitors"), 1) << dump(text);
  usleep(1000000);
  EXPECT_EQ(program.waitForExit(0), -1) << "still held";
  pressKey("a");
  EXPECT_EQ(program.waitForExit(3000), 0) << "a key ends it";
}

}  // namespace
