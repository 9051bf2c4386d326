// The window display under a private X server: the picture on screen is
// the frame buffer, stretched to 4:3, letterboxed, pixels kept sharp.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "hostav_xvfb.h"
#include "host/host.h"
#include "machine/platform.h"
#include "host/sdl/sdl_keys.h"

// LeakSanitizer looks this hook up by name, so it needs C linkage and must stay outside the
// anonymous namespace. Each "leak:" entry is matched against the names in an allocation's call
// stack, so it only works while the library in question is still loaded.
extern "C" const char* __lsan_default_suppressions() {
  // The X and GL client libraries keep allocations for the process's life.
  return "leak:libX11\nleak:libxcb\nleak:libSDL2\nleak:libGL\nleak:libEGL\nleak:libgallium\n"
         "leak:swrast_dri\nleak:libLLVM\nleak:libdbus\nleak:libglapi\nleak:libXi\nleak:libXcursor\nleak:libxkbcommon\n";
}

namespace {

using hostav_test::Screenshot;
using hostav_test::Xvfb;

class WindowDisplayTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. Whenever no server comes up, server_ stays null, and
  // SetUp turns that into a skip or a failure.
  static void SetUpTestSuite() {
#if defined(__SANITIZE_ADDRESS__)
    // SDL unloads the X and GL libraries at the end, and the leak checker
    // cannot name the allocations they keep for the process's life. Kept
    // loaded, they are named and left out above.
    for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXfixes.so.3", "libXi.so.6",
                                "libXrandr.so.2", "libXss.so.1", "libxkbcommon.so.0", "libGL.so.1", "libGLX_mesa.so.0",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(library, RTLD_NOW | RTLD_NODELETE);
#endif
    if (!hostav_test::onPath("Xvfb") || !hostav_test::onPath("xwd")) return;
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
  // A skip or a fatal failure here keeps the test body from running, so the bodies use server_
  // unchecked. DISPLAY has to be set before a test makes its display, because SDL reads it when
  // video starts; WAYLAND_DISPLAY is cleared so that SDL cannot pick a Wayland session instead.
  void SetUp() override {
    if (!hostav_test::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_NE(server_, nullptr) << "Xvfb did not start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  static Xvfb* server_;
};
Xvfb* WindowDisplayTest::server_ = nullptr;

// The fixed seed makes every call with the same size return the same picture. Neighbouring pixels
// are unrelated, so blurring or a shift by one pixel shows up as wrong colours.
std::vector<uint16_t> noisePicture(int width, int height) {
  std::vector<uint16_t> picture(size_t(width) * height);
  uint32_t state = 12345;
  for (uint16_t& p : picture) {
    state = state * 1103515245u + 12345u;
    // The upper half is used because the low bits of this kind of generator repeat after short
    // periods. The first pixel comes out as 0xD3DC.
    p = uint16_t(state >> 16);
  }
  return picture;
}

// Widens each channel to 8 bits by repeating its top bits at the bottom, so full intensity becomes
// 255 and zero stays 0. For 0xD3DC, r=26, g=30 and b=28 become 0xD6, 0x79 and 0xE7.
uint32_t rgbOf565(uint16_t p) {
  uint32_t r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// Compares channel by channel, allowing a difference of 6. Adjacent 5-bit levels widen to values 8
// or 9 apart, so red or blue one level off is still caught; green levels are 4 or 5 apart, so one
// step there passes.
bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d < -6 || d > 6) return false;
  }
  return true;
}

// SDL numbers windows upward from 1, so the display's window is found by trying IDs and comparing
// titles. Null means no such window is open, which the scaling test uses to prove that close()
// worked.
SDL_Window* kavroWindow() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window && std::strcmp(SDL_GetWindowTitle(window), "Kavro") == 0) return window;
  }
  return nullptr;
}

// The early returns in checkShown set only the problem and leave both counts at 0, so the counts
// alone do not prove success.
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
  if (!hostav_test::takeScreenshot(server, &shot)) return {"no screenshot"};
  // Every screenshot access below is offset by the window position, so a window partly outside the
  // picture must be turned away first.
  if (wx < 0 || wy < 0 || wx + ww > shot.width || wy + wh > shot.height) return {"window off the screen"};

  // The 4:3 area, as large as fits, centred.
  double scale = std::min(ww / 4.0, wh / 3.0);
  // A 900x480 window gives a scale of min(225, 160) = 160, an area of 640x480 and left = 130.
  double areaW = scale * 4, areaH = scale * 3;
  double left = (ww - areaW) / 2, top = (wh - areaH) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = wx + int(left + (x + 0.5) * areaW / width);
      int sy = wy + int(top + (y + 0.5) * areaH / height);
      uint32_t want = rgbOf565(picture[size_t(y) * width + x]);
      if (near(shot.at(sx, sy), want)) continue;
      // Only the first mismatch is described; the rest are just counted.
      if (check.wrongPixels++ == 0) {
        std::ostringstream text;
        text << "pixel " << x << "," << y << " at " << sx << "," << sy << ": " << std::hex << shot.at(sx, sy)
             << " not " << want;
        check.problem = text.str();
      }
    }
  }
  for (int y = 0; y < wh; ++y) {
    for (int x = 0; x < ww; ++x) {
      // One pixel around the area is left unchecked, since its edge can fall on a fraction. In the
      // 900x480 window the bars tested are columns 0 to 128 and 771 to 899, and they must be
      // exactly black.
      bool edge = x >= left - 1 && x < left + areaW + 1 && y >= top - 1 && y < top + areaH + 1;
      if (!edge && shot.at(wx + x, wy + y) != 0) ++check.litBarPixels;
    }
  }
  if (check.problem.empty() && check.litBarPixels) check.problem = "lit pixels in the bars";
  return check;
}

// Shows the picture until the screen has it (a new or resized window takes
// a moment to settle), then expects it right.
void expectShown(platform::DisplayBackend& display, const std::vector<uint16_t>& picture, int width, int height,
                 const std::string& server) {
  ShownCheck check;
  for (int attempt = 0; attempt < 40; ++attempt) {
    // Events go first so that a pending resize is handled before the picture is drawn. A picture
    // that never comes right costs at least 40 x 50 ms, two seconds, before the last check is
    // reported.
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

TEST(WindowDisplayNoServer, NullWithMessage) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because the pointer from getenv may no longer be valid once the environment changes.
  std::string keep = saved ? saved : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string message;
  EXPECT_EQ(platform::makeWindowDisplay(platform::HostOptions{}, &message), nullptr);
  EXPECT_FALSE(message.empty());
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

TEST_F(WindowDisplayTest, ScaledWindowShows320x200StretchedTo43) {
  platform::HostOptions options;
  options.scale = 2;
  std::string message;
  auto display = platform::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 200));
  SDL_Window* window = kavroWindow();
  ASSERT_NE(window, nullptr);
  int ww, wh;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_EQ(ww, 640);
  // 200 lines at scale 2 would be 400 rows; the 4:3 shape makes it 640 x 3 / 4 = 480.
  EXPECT_EQ(wh, 480);
  EXPECT_GT(display->refreshRate(), 0.0);
  expectShown(*display, noisePicture(320, 200), 320, 200, server_->display());

  // A wider window after a resize: bars left and right.
  SDL_SetWindowSize(window, 900, 480);
  expectShown(*display, noisePicture(320, 200), 320, 200, server_->display());

  display->close();
  EXPECT_EQ(kavroWindow(), nullptr);
}

TEST_F(WindowDisplayTest, FullscreenLetterboxesEveryMode) {
  platform::HostOptions options;
  options.fullscreen = true;
  std::string message;
  auto display = platform::makeWindowDisplay(options, &message);
  ASSERT_NE(display, nullptr) << message;
  // The screen is 5:4, so the bars are above and below.
  const int modes[][2] = {{640, 400}, {320, 240}, {640, 480}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(testing::Message() << mode[0] << "x" << mode[1]);
    // The same display is opened again for each mode without a close in between, so this also
    // covers changing modes.
    ASSERT_TRUE(display->open(mode[0], mode[1]));
    expectShown(*display, noisePicture(mode[0], mode[1]), mode[0], mode[1], server_->display());
  }
  display->close();
}

// Queued events do not change SDL's own keyboard state, so the modifiers must travel inside the
// event. Nothing happens until the display pumps events.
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
  auto display = platform::makeWindowDisplay(platform::HostOptions{}, &message);
  ASSERT_NE(display, nullptr) << message;
  ASSERT_TRUE(display->open(320, 240));
  // Empties the keyboard first, so that the exact key counts below hold.
  display->pumpEvents();
  while (platform::keyWaiting()) platform::readKey();

  pushKey(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0);
  display->pumpEvents();
  // The port shows the latest scan code, so press and release are pumped separately here. A
  // release is the press code with 0x80 added: 0x01 becomes 0x81.
  EXPECT_EQ(platform::inPort(0x60), 0x01);
  pushKey(SDL_KEYUP, SDL_SCANCODE_ESCAPE, 0);
  display->pumpEvents();
  EXPECT_EQ(platform::inPort(0x60), 0x81);
  pushKey(SDL_KEYDOWN, SDL_SCANCODE_K, KMOD_LSHIFT);
  pushKey(SDL_KEYUP, SDL_SCANCODE_K, KMOD_LSHIFT);
  display->pumpEvents();
  ASSERT_TRUE(platform::keyWaiting());
  // Reading the port did not take the Esc from the key queue. A key is the scan code in the high
  // byte and the character in the low one: 0x01 and 27 give 0x011B.
  EXPECT_EQ(platform::readKey(), 0x011B);
  ASSERT_TRUE(platform::keyWaiting());
  EXPECT_EQ(platform::readKey(), 0x254B);  // K
  EXPECT_FALSE(platform::keyWaiting());

  // Closing the window asks for SDL_QUIT as well: one Esc, not two.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&close);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  display->pumpEvents();
  // The release code shows that the close request acts as a full press and release of Esc.
  EXPECT_EQ(platform::inPort(0x60), 0x81);
  ASSERT_TRUE(platform::keyWaiting());
  EXPECT_EQ(platform::readKey(), 0x011B);
  EXPECT_FALSE(platform::keyWaiting());
  display->close();
}

// Caps Lock and Shift cancel out for letters, Caps Lock leaves digits alone, and keypad digits
// need Num Lock. A key without a PC code gives 0 for both values.
TEST(PcKeys, ScanCodesAndCharacters) {
  struct Case {
    SDL_Scancode key;
    Uint16 modifiers;
    uint8_t scanCode, ascii;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, 0, 0x01, 27},        {SDL_SCANCODE_RETURN, 0, 0x1C, 13},
      {SDL_SCANCODE_KP_ENTER, 0, 0x1C, 13},      {SDL_SCANCODE_UP, 0, 0x48, 0},
      {SDL_SCANCODE_DOWN, 0, 0x50, 0},           {SDL_SCANCODE_LEFT, 0, 0x4B, 0},
      {SDL_SCANCODE_RIGHT, 0, 0x4D, 0},          {SDL_SCANCODE_A, 0, 0x1E, 'a'},
      {SDL_SCANCODE_A, KMOD_LSHIFT, 0x1E, 'A'},  {SDL_SCANCODE_A, KMOD_CAPS, 0x1E, 'A'},
      {SDL_SCANCODE_A, KMOD_CAPS | KMOD_RSHIFT, 0x1E, 'a'}, {SDL_SCANCODE_C, KMOD_LCTRL, 0x2E, 3},
      {SDL_SCANCODE_1, KMOD_LSHIFT, 0x02, '!'},  {SDL_SCANCODE_1, KMOD_CAPS, 0x02, '1'},
      {SDL_SCANCODE_SPACE, 0, 0x39, ' '},        {SDL_SCANCODE_F12, 0, 0x58, 0},
      {SDL_SCANCODE_KP_8, KMOD_NUM, 0x48, '8'},  {SDL_SCANCODE_KP_8, 0, 0x48, 0},
      {SDL_SCANCODE_APPLICATION, 0, 0, 0},
  };
  for (const Case& c : cases) {
    platform::PcKey key = platform::pcKeyFor(c.key, c.modifiers);
    EXPECT_EQ(key.scanCode, c.scanCode) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(key.ascii, c.ascii) << SDL_GetScancodeName(c.key) << " modifiers " << c.modifiers;
  }
}

}  // namespace
