// The window display: the adapter's frame buffer in an SDL2 window, shown
// with the 4:3 aspect the old monitors gave every mode, pixels kept sharp.
#include <SDL.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/backend.h"
#include "host/notice.h"
#include "host/look.h"
#include "host/text_screen.h"
#include "host/options.h"
#include "host/sdl/sdl_backends.h"
#include "host/sdl/sdl_events.h"
#include "host/sdl/sdl_keys.h"

namespace host {

using namespace machine;

// data/kavro.png, embedded by the build.
extern const unsigned char kWindowIconPng[];
extern const size_t kWindowIconPngSize;

namespace {

constexpr int kAreaWidth = 320;  // one scale step of the 4:3 area
constexpr int kAreaHeight = 240;
constexpr int kMaxScale = 16;
// An unchanged picture is still shown again now and then, so a window the
// desktop lost or resized without telling us does not stay stale for long.
constexpr Uint64 kForcedPresentMs = 200;
// Bands of changed rows sent to the window one by one; more go as one.
constexpr size_t kMaxBands = 8;

// The largest whole scale whose window leaves a margin on the desktop; a
// scale asked for is cut to the largest whose window fits on it at all.
int chooseScale(int requested) {
  SDL_Rect usable;
  bool known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
  if (requested > 0) {
    int scale = requested > kMaxScale ? kMaxScale : requested;
    if (!known) return scale;
    int fits = 1;
    while (fits < scale && (fits + 1) * kAreaWidth <= usable.w && (fits + 1) * kAreaHeight <= usable.h) ++fits;
    if (fits < scale)
      hostNoticef("--scale=%d makes a window larger than the screen (%dx%d); using --scale=%d", scale,
                   usable.w, usable.h, fits);
    return fits;
  }
  if (!known) return 3;
  int scale = 1;
  while (scale < kMaxScale && (scale + 1) * kAreaWidth * 10 <= usable.w * 9 &&
         (scale + 1) * kAreaHeight * 10 <= usable.h * 9) {
    ++scale;
  }
  return scale;
}

// True when the renderer draws through OpenGL that is itself done on the
// CPU (Mesa's llvmpipe and friends).
bool onSoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (!getString) return false;
  const char* name = reinterpret_cast<const char*>(getString(0x1F01));  // GL_RENDERER
  if (!name) return false;
  for (const char* cpuRasteriser : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
    if (std::strstr(name, cpuRasteriser)) return true;
  }
  return false;
}

// A graphics processor the system could hand GL to: a DRM render node.
// Without one, GL would be Mesa's CPU rasteriser, loaded only to be left.
bool haveRenderNode() {
  for (int i = 128; i < 136; ++i) {
    std::string node = "/dev/dri/renderD" + std::to_string(i);
    if (access(node.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

// No vsync: presenting must never hold up the machine's retrace. Where GL
// runs on the CPU, SDL's software renderer straight into the X server's
// shared memory costs a fifth of it at the large scales, and without a
// render node it is chosen before any GL is loaded (seventy megabytes of
// driver); a renderer the user named through SDL's hint is kept as it is.
SDL_Renderer* createRenderer(SDL_Window* window) {
  const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (!(named && *named) && !haveRenderNode()) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE)) return renderer;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (renderer && !(named && *named) && onSoftwareGl(renderer)) {
    SDL_DestroyRenderer(renderer);
    // Not through GL once more for the window's pixels.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  }
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return renderer;
}

bool isSoftwareRenderer(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  return SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0;
}

// The icon from its PNG, or null.
SDL_Surface* windowIcon() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kWindowIconPng, kWindowIconPngSize)) return nullptr;
  image.format = PNG_FORMAT_RGBA;
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, int(image.width), int(image.height), 32,
                                                     SDL_PIXELFORMAT_ABGR8888);  // R, G, B, A in memory
  if (!icon) {
    png_image_free(&image);
    return nullptr;
  }
  if (!png_image_finish_read(&image, nullptr, icon->pixels, icon->pitch, nullptr)) {
    SDL_FreeSurface(icon);
    return nullptr;
  }
  return icon;
}

bool isFullscreenKey(const SDL_KeyboardEvent& key) {
  SDL_Scancode code = key.keysym.scancode;
  return code == SDL_SCANCODE_F11 ||
         ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (key.keysym.mod & KMOD_ALT));
}

class WindowDisplay final : public DisplayBackend {
 public:
  WindowDisplay(bool fullscreen, int scale, bool integerScale, Look look)
      : fullscreen_(fullscreen), scale_(scale), integerScale_(integerScale), look_(look), renderer2d_(look) {}

  ~WindowDisplay() override {
    close();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool open(int width, int height) override {
    if (width <= 0 || height <= 0) return false;
    if (!window_) {
      Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
      if (fullscreen_) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
      int scale = chooseScale(scale_);
      int windowWidth = scale * kAreaWidth, windowHeight = scale * kAreaHeight;
      windowedWidth_ = windowWidth;
      windowedHeight_ = windowHeight;
      SDL_Rect desktop;
      // Fullscreen starts at the desktop's size, so it fills the screen
      // even where no window manager honours the fullscreen request.
      if (fullscreen_ && SDL_GetDisplayBounds(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0) {
        windowWidth = desktop.w;
        windowHeight = desktop.h;
      }
      window_ =
          SDL_CreateWindow("Kavro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth, windowHeight, flags);
      if (!window_) {
        SDL_Log("window: %s", SDL_GetError());
        return false;
      }
      if (SDL_Surface* icon = windowIcon()) {
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
      }
      renderer_ = createRenderer(window_);
      // The software renderer scales quickly only between pixels of one
      // format, so it gets the window's own, widened here.
      widen_ =
          renderer_ && isSoftwareRenderer(renderer_) && SDL_GetWindowPixelFormat(window_) == SDL_PIXELFORMAT_RGB888;
      if (!renderer_) {
        SDL_Log("window: %s", SDL_GetError());
        close();
        return false;
      }
      SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    }
    return setMode(width, height);
  }

  void close() override {
    if (texture_) SDL_DestroyTexture(texture_);
    if (drawnTexture_) SDL_DestroyTexture(drawnTexture_);
    drawnTexture_ = nullptr;
    drawnWidth_ = drawnHeight_ = 0;
    shownOnce_ = false;
    keptSurface_ = nullptr;
    shownFrame_.clear();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    eventFd_ = -2;
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    width_ = height_ = 0;
  }

  // Uncovered, resized, reset: the picture again.
  bool wantsPictureAgain() override {
    return renderer_ && stale_;
  }

  bool refresh(const uint16_t* frame, int width, int height) override {
    if (!renderer_ || !frame) return true;
    if ((width != width_ || height != height_) && !setMode(width, height)) return true;
    bool whole = stale_;  // the window must get all of it, changed or not
    stale_ = false;
    presentedMs_ = SDL_GetTicks64();
    int outputWidth = 0, outputHeight = 0;
    if (widen_) {
      SDL_Surface* surface = SDL_GetWindowSurface(window_);
      if (!surface || surface->w <= 0 || surface->h <= 0 || surface->format->format != SDL_PIXELFORMAT_RGB888) return true;
      Placement place = placeOn(surface->w, surface->h);
      presentStretched(surface, frame, place, whole);
      outputWidth_ = surface->w;
      outputHeight_ = surface->h;
      shownOnce_ = true;
      return true;
    }
    if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 ||
        outputHeight <= 0)
      return true;
    Placement place = placeOn(outputWidth, outputHeight);
    // The same picture at the same place: the window shows it already.
    size_t pixels = size_t(width) * height;
    bool samePlace = shownOnce_ && outputWidth == outputWidth_ && outputHeight == outputHeight_ &&
                     SDL_RectEquals(&place.area, &lastArea_) && place.blocks == lastBlocks_;
    if (!whole && samePlace && shownFrame_.size() == pixels &&
        std::memcmp(shownFrame_.data(), frame, pixels * 2) == 0)
      return true;
    shownFrame_.assign(frame, frame + pixels);
    // The bars need clearing only where the picture does not fill the window.
    if (place.area.w != outputWidth || place.area.h != outputHeight) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
    }
    if (place.blocks) {
      // Plain blocks: the renderer stretches the picture itself.
      SDL_UpdateTexture(texture_, nullptr, frame, width * 2);
      SDL_RenderCopy(renderer_, texture_, nullptr, &place.area);
    } else {
      // Drawn here at the area's size, then shown pixel for pixel.
      if (!drawnTexture_ || drawnWidth_ != place.area.w || drawnHeight_ != place.area.h) {
        if (drawnTexture_) SDL_DestroyTexture(drawnTexture_);
        drawnTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                          place.area.w, place.area.h);
        drawnWidth_ = place.area.w;
        drawnHeight_ = place.area.h;
        if (!drawnTexture_) return true;
      }
      void* texels = nullptr;
      int pitch = 0;
      if (SDL_LockTexture(drawnTexture_, nullptr, &texels, &pitch) != 0) return true;
      renderer2d_.setLook(place.look);
      renderer2d_.draw(frame, width_, height_, width_, static_cast<uint32_t*>(texels), place.area.w, place.area.h,
                       pitch / 4);
      SDL_UnlockTexture(drawnTexture_);
      SDL_RenderCopy(renderer_, drawnTexture_, nullptr, &place.area);
    }
    lastArea_ = place.area;
    lastBlocks_ = place.blocks;
    outputWidth_ = outputWidth;
    outputHeight_ = outputHeight;
    shownOnce_ = true;
    SDL_RenderPresent(renderer_);
    return true;
  }

  // Where the picture goes in an output of this size, and in what look.
  struct Placement {
    SDL_Rect area;
    Look look;
    bool blocks;  // plain blocks (the pixel look, or sharp at whole scales)
  };
  Placement placeOn(int outputWidth, int outputHeight) {
    Placement place;
    // The CRT's scanlines follow the source lines: it needs whole scales.
    bool whole = integerScale_ || look_ == Look::kCrt;
    IntegerFit fit = whole ? integerFit(outputWidth, outputHeight, width_, height_) : IntegerFit{};
    if (fit.valid) {
      place.area = {fit.x, fit.y, fit.width, fit.height};
    } else {
      // The text screen (start-up, closing) fits no window in whole
      // numbers and has no CRT look: only the show's own modes are worth
      // a line.
      bool textScreen = width_ == kTextScreenWidth && height_ == kTextScreenHeight;
      if (whole && !textScreen)
        sayOnce(&saidNoFit_, "no whole-number scale of " + std::to_string(width_) + " x " + std::to_string(height_) +
                                 " comes within 5% of 4:3 on " + std::to_string(outputWidth) + " x " +
                                 std::to_string(outputHeight) + "; drawn sharp at 4:3");
      Area a = aspectArea(outputWidth, outputHeight);
      place.area = {a.x, a.y, a.width, a.height};
    }
    place.look = effectiveLook(fit.valid || look_ != Look::kCrt ? look_ : Look::kSharp, width_, height_,
                               place.area.w, place.area.h);
    // Kept at the whole scale that fits, where sharp is plain blocks.
    if (look_ == Look::kCrt && place.look != Look::kCrt && fit.valid)
      sayOnce(&saidNoCrt_, "--look=crt needs a whole scale of " + std::to_string(kCrtMinimumScale) + " or more; " +
                               std::to_string(width_) + " x " + std::to_string(height_) + " is drawn in plain " +
                               std::to_string(fit.across) + " x " + std::to_string(fit.down) + " blocks (" +
                               std::to_string(fit.width) + " x " + std::to_string(fit.height) + ")");
    bool wholeScale = place.area.w % width_ == 0 && place.area.h % height_ == 0;
    place.blocks = place.look == Look::kPixel || (place.look == Look::kSharp && wholeScale);
    return place;
  }

  void sayOnce(bool* said, const std::string& line) {
    if (*said) return;
    *said = true;
    hostNotice(line.c_str());
  }

  // The software renderer's own stretch is most of what a window costs.
  // Here the picture is drawn in its look straight into the window's
  // surface (the one the software renderer draws into).
  // Only the rows whose picture changed are drawn and sent, while the
  // surface still holds the last picture at the same place; the whole
  // window when it does not, or when the window wants all of it again.
  void presentStretched(SDL_Surface* surface, const uint16_t* frame, const Placement& place, bool whole) {
    const SDL_Rect& area = place.area;
    whole = whole || surface != keptSurface_ || surface->pixels != keptPixels_ || surface->w != keptSize_.w ||
            surface->h != keptSize_.h || !SDL_RectEquals(&area, &keptArea_);
    if (whole) {
      // The bars: the four strips around the area.
      const SDL_Rect bars[4] = {{0, 0, surface->w, area.y},
                                {0, area.y + area.h, surface->w, surface->h - area.y - area.h},
                                {0, area.y, area.x, area.h},
                                {area.x + area.w, area.y, surface->w - area.x - area.w, area.h}};
      for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, 0);
      renderer2d_.forget();
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
      keptSurface_ = nullptr;
      return;
    }
    uint32_t* pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                   size_t(area.y) * surface->pitch + size_t(area.x) * 4);
    renderer2d_.setLook(place.look);
    renderer2d_.drawChanges(frame, width_, height_, width_, pixels, area.w, area.h, surface->pitch / 4, &bands_);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    keptSurface_ = surface;
    keptPixels_ = surface->pixels;
    keptSize_ = {0, 0, surface->w, surface->h};
    keptArea_ = area;
    if (whole) {
      SDL_UpdateWindowSurface(window_);
      return;
    }
    if (bands_.empty()) return;  // the same picture: nothing to send
    // Scattered changes go as the one band around them all.
    if (bands_.size() > kMaxBands) bands_ = {{bands_.front().first, bands_.back().end}};
    rects_.clear();
    for (const LookRenderer::Band& band : bands_)
      rects_.push_back({area.x, area.y + band.first, area.w, band.end - band.first});
    SDL_UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
  }

  // Long unchanged: what was drawn is shown again, so a window the desktop
  // lost or resized without telling us does not stay stale for long.
  void showDrawnAgain() {
    if (!renderer_ || stale_ || SDL_GetTicks64() - presentedMs_ < kForcedPresentMs || !shownOnce_) return;
    presentedMs_ = SDL_GetTicks64();
    // A window of another size than drawn for: the picture is wanted again.
    int w = 0, h = 0;
    SDL_Surface* surface = widen_ ? SDL_GetWindowSurface(window_) : nullptr;
    if (surface) {
      w = surface->w;
      h = surface->h;
    } else if (!widen_) {
      SDL_GetRendererOutputSize(renderer_, &w, &h);
    }
    if (w != outputWidth_ || h != outputHeight_) {
      stale_ = true;
      return;
    }
    if (widen_) {
      SDL_UpdateWindowSurface(window_);
      return;
    }
    SDL_Texture* shown = lastBlocks_ ? texture_ : drawnTexture_;
    if (!shown) return;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, shown, nullptr, &lastArea_);
    SDL_RenderPresent(renderer_);
  }

  void pumpEvents() override {
    showDrawnAgain();
    SDL_Event event;
    bool closing = false;  // closing the last window also brings SDL_QUIT: one Esc
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
          stale_ = true;
          break;
        case SDL_QUIT:
        case SDL_WINDOWEVENT:
          if (event.type == SDL_WINDOWEVENT && event.window.event != SDL_WINDOWEVENT_CLOSE) {
            // Uncovered, resized, shown again: the picture must go out
            // again even when it has not changed.
            stale_ = true;
            break;
          }
          if (!closing) pressEscape();
          closing = true;
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
          // Alt+Enter and F11 belong to the window, not to the PC.
          if (isFullscreenKey(event.key)) {
            if (event.type == SDL_KEYDOWN && !event.key.repeat) toggleFullscreen();
            break;
          }
          PcKey key = pcKeyFor(event.key.keysym.scancode, event.key.keysym.mod);
          if (key.scanCode == 0) break;
          if (event.type == SDL_KEYDOWN)
            keyPressed(key.scanCode, key.ascii);
          else
            keyReleased(key.scanCode);
          break;
        }
        default:
          break;
      }
    }
  }

  int eventDescriptor() override {
    if (!window_) return -1;
    if (eventFd_ == -2) eventFd_ = sdlEventDescriptor(window_);
    return eventFd_;
  }
  bool eventsWaiting() override { return window_ && sdlEventsWaiting(); }

  bool showsTextPage() const override { return true; }
  bool takesKeys() const override { return true; }

  double refreshRate() const override {
    int index = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(index < 0 ? 0 : index, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 60.0;
  }

 private:
  bool setMode(int width, int height) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    width_ = height_ = 0;
    shownOnce_ = false;
    keptSurface_ = nullptr;
    shownFrame_.clear();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    texture_ = SDL_CreateTexture(renderer_, widen_ ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565,
                                 SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) {
      SDL_Log("window: %s", SDL_GetError());
      return false;
    }
    // The picture is placed here, in output pixels.
    SDL_RenderSetLogicalSize(renderer_, 0, 0);
    width_ = width;
    height_ = height;
    stale_ = true;
    return true;
  }

  void toggleFullscreen() {
    if (!window_) return;
    fullscreen_ = !fullscreen_;
    // Placed and sized by hand as well, for desktops without a window
    // manager to do it; a window that began fullscreen comes back at its
    // scale's size.
    int index = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect desktop;
    if (fullscreen_ && SDL_GetDisplayBounds(index < 0 ? 0 : index, &desktop) == 0) {
      SDL_SetWindowPosition(window_, desktop.x, desktop.y);
      SDL_SetWindowSize(window_, desktop.w, desktop.h);
    }
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fullscreen_) {
      SDL_SetWindowSize(window_, windowedWidth_, windowedHeight_);
      SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    SDL_ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    stale_ = true;
  }

  bool fullscreen_;
  int scale_;
  bool integerScale_;
  int windowedWidth_ = kAreaWidth, windowedHeight_ = kAreaHeight;
  SDL_Window* window_ = nullptr;
  int eventFd_ = -2;  // not asked yet
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  Look look_;
  LookRenderer renderer2d_;                // the looks, drawn in software
  SDL_Texture* drawnTexture_ = nullptr;  // a picture drawn here, at its area's size
  int drawnWidth_ = 0, drawnHeight_ = 0;  // of that texture
  SDL_Rect lastArea_{0, 0, 0, 0};  // where the last picture went
  bool lastBlocks_ = false, shownOnce_ = false;
  int outputWidth_ = 0, outputHeight_ = 0;  // what the last picture was drawn for
  bool saidNoFit_ = false, saidNoCrt_ = false;
  int width_ = 0, height_ = 0;
  // The window surface as last drawn: what it holds is known while it is
  // the same one and the picture is at the same place.
  SDL_Surface* keptSurface_ = nullptr;
  void* keptPixels_ = nullptr;
  SDL_Rect keptSize_{0, 0, 0, 0}, keptArea_{0, 0, 0, 0};
  std::vector<LookRenderer::Band> bands_;
  std::vector<SDL_Rect> rects_;
  std::vector<uint16_t> shownFrame_;  // the picture last shown through the renderer
  bool widen_ = false;           // the texture holds XRGB8888, not RGB565
  bool stale_ = true;            // present the next refresh whatever it holds
  Uint64 presentedMs_ = 0;
};

bool displayServerNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

std::unique_ptr<DisplayBackend> makeWindowDisplay(const HostOptions& options, std::string* message) {
  if (!displayServerNamed()) {
    if (message) *message = "no display server (DISPLAY and WAYLAND_DISPLAY are unset)";
    return nullptr;
  }
  // SIGINT belongs to the machine, which turns it into Esc itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only X named: the Wayland client library would print its own line
  // about XDG_RUNTIME_DIR when SDL tries it first.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((!wayland || !*wayland) && (!asked || !*asked)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  auto noAnswer = [&] {
    if (message) {
      const char* x11 = std::getenv("DISPLAY");
      *message = "no display server answers (" +
                 (wayland && *wayland ? std::string("WAYLAND_DISPLAY=") + wayland : std::string("DISPLAY=") + x11) +
                 ")";
    }
    return nullptr;
  };
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    // A driver the user named: SDL's own reason says more than ours.
    if (asked && *asked && message) {
      *message = std::string("no window (SDL_VIDEODRIVER=") + asked + ": " + SDL_GetError() + ")";
      return nullptr;
    }
    return noAnswer();
  }
  // With no server answering, SDL may settle for a driver that draws into
  // memory: a window nobody sees is no window.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return noAnswer();
  }
  return std::make_unique<WindowDisplay>(options.fullscreen, options.scale, options.integerScale, options.look);
}

}  // namespace host

namespace host {

namespace {

struct KeyRow {
  SDL_Scancode key;
  uint8_t scanCode;
  char plain, shifted;
};

// Set-1 make codes. Keys that came with an E0 prefix (arrows, the grey
// block, right Ctrl/Alt) report their base code, as port 0x60 shows it
// after the prefix.
constexpr KeyRow kKeyRows[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, 27, 27},
    {SDL_SCANCODE_1, 0x02, '1', '!'},
    {SDL_SCANCODE_2, 0x03, '2', '@'},
    {SDL_SCANCODE_3, 0x04, '3', '#'},
    {SDL_SCANCODE_4, 0x05, '4', '$'},
    {SDL_SCANCODE_5, 0x06, '5', '%'},
    {SDL_SCANCODE_6, 0x07, '6', '^'},
    {SDL_SCANCODE_7, 0x08, '7', '&'},
    {SDL_SCANCODE_8, 0x09, '8', '*'},
    {SDL_SCANCODE_9, 0x0A, '9', '('},
    {SDL_SCANCODE_0, 0x0B, '0', ')'},
    {SDL_SCANCODE_MINUS, 0x0C, '-', '_'},
    {SDL_SCANCODE_EQUALS, 0x0D, '=', '+'},
    {SDL_SCANCODE_BACKSPACE, 0x0E, 8, 8},
    {SDL_SCANCODE_TAB, 0x0F, 9, 0},
    {SDL_SCANCODE_Q, 0x10, 'q', 'Q'},
    {SDL_SCANCODE_W, 0x11, 'w', 'W'},
    {SDL_SCANCODE_E, 0x12, 'e', 'E'},
    {SDL_SCANCODE_R, 0x13, 'r', 'R'},
    {SDL_SCANCODE_T, 0x14, 't', 'T'},
    {SDL_SCANCODE_Y, 0x15, 'y', 'Y'},
    {SDL_SCANCODE_U, 0x16, 'u', 'U'},
    {SDL_SCANCODE_I, 0x17, 'i', 'I'},
    {SDL_SCANCODE_O, 0x18, 'o', 'O'},
    {SDL_SCANCODE_P, 0x19, 'p', 'P'},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, '[', '{'},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, ']', '}'},
    {SDL_SCANCODE_RETURN, 0x1C, 13, 13},
    {SDL_SCANCODE_KP_ENTER, 0x1C, 13, 13},
    {SDL_SCANCODE_LCTRL, 0x1D, 0, 0},
    {SDL_SCANCODE_RCTRL, 0x1D, 0, 0},
    {SDL_SCANCODE_A, 0x1E, 'a', 'A'},
    {SDL_SCANCODE_S, 0x1F, 's', 'S'},
    {SDL_SCANCODE_D, 0x20, 'd', 'D'},
    {SDL_SCANCODE_F, 0x21, 'f', 'F'},
    {SDL_SCANCODE_G, 0x22, 'g', 'G'},
    {SDL_SCANCODE_H, 0x23, 'h', 'H'},
    {SDL_SCANCODE_J, 0x24, 'j', 'J'},
    {SDL_SCANCODE_K, 0x25, 'k', 'K'},
    {SDL_SCANCODE_L, 0x26, 'l', 'L'},
    {SDL_SCANCODE_SEMICOLON, 0x27, ';', ':'},
    {SDL_SCANCODE_APOSTROPHE, 0x28, '\'', '"'},
    {SDL_SCANCODE_GRAVE, 0x29, '`', '~'},
    {SDL_SCANCODE_LSHIFT, 0x2A, 0, 0},
    {SDL_SCANCODE_BACKSLASH, 0x2B, '\\', '|'},
    {SDL_SCANCODE_Z, 0x2C, 'z', 'Z'},
    {SDL_SCANCODE_X, 0x2D, 'x', 'X'},
    {SDL_SCANCODE_C, 0x2E, 'c', 'C'},
    {SDL_SCANCODE_V, 0x2F, 'v', 'V'},
    {SDL_SCANCODE_B, 0x30, 'b', 'B'},
    {SDL_SCANCODE_N, 0x31, 'n', 'N'},
    {SDL_SCANCODE_M, 0x32, 'm', 'M'},
    {SDL_SCANCODE_COMMA, 0x33, ',', '<'},
    {SDL_SCANCODE_PERIOD, 0x34, '.', '>'},
    {SDL_SCANCODE_SLASH, 0x35, '/', '?'},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, '/', '/'},
    {SDL_SCANCODE_RSHIFT, 0x36, 0, 0},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, '*', '*'},
    {SDL_SCANCODE_LALT, 0x38, 0, 0},
    {SDL_SCANCODE_RALT, 0x38, 0, 0},
    {SDL_SCANCODE_SPACE, 0x39, ' ', ' '},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, 0, 0},
    {SDL_SCANCODE_F1, 0x3B, 0, 0},
    {SDL_SCANCODE_F2, 0x3C, 0, 0},
    {SDL_SCANCODE_F3, 0x3D, 0, 0},
    {SDL_SCANCODE_F4, 0x3E, 0, 0},
    {SDL_SCANCODE_F5, 0x3F, 0, 0},
    {SDL_SCANCODE_F6, 0x40, 0, 0},
    {SDL_SCANCODE_F7, 0x41, 0, 0},
    {SDL_SCANCODE_F8, 0x42, 0, 0},
    {SDL_SCANCODE_F9, 0x43, 0, 0},
    {SDL_SCANCODE_F10, 0x44, 0, 0},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, 0, 0},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, 0, 0},
    {SDL_SCANCODE_KP_7, 0x47, '7', '7'},
    {SDL_SCANCODE_HOME, 0x47, 0, 0},
    {SDL_SCANCODE_KP_8, 0x48, '8', '8'},
    {SDL_SCANCODE_UP, 0x48, 0, 0},
    {SDL_SCANCODE_KP_9, 0x49, '9', '9'},
    {SDL_SCANCODE_PAGEUP, 0x49, 0, 0},
    {SDL_SCANCODE_KP_MINUS, 0x4A, '-', '-'},
    {SDL_SCANCODE_KP_4, 0x4B, '4', '4'},
    {SDL_SCANCODE_LEFT, 0x4B, 0, 0},
    {SDL_SCANCODE_KP_5, 0x4C, '5', '5'},
    {SDL_SCANCODE_KP_6, 0x4D, '6', '6'},
    {SDL_SCANCODE_RIGHT, 0x4D, 0, 0},
    {SDL_SCANCODE_KP_PLUS, 0x4E, '+', '+'},
    {SDL_SCANCODE_KP_1, 0x4F, '1', '1'},
    {SDL_SCANCODE_END, 0x4F, 0, 0},
    {SDL_SCANCODE_KP_2, 0x50, '2', '2'},
    {SDL_SCANCODE_DOWN, 0x50, 0, 0},
    {SDL_SCANCODE_KP_3, 0x51, '3', '3'},
    {SDL_SCANCODE_PAGEDOWN, 0x51, 0, 0},
    {SDL_SCANCODE_KP_0, 0x52, '0', '0'},
    {SDL_SCANCODE_INSERT, 0x52, 0, 0},
    {SDL_SCANCODE_KP_PERIOD, 0x53, '.', '.'},
    {SDL_SCANCODE_DELETE, 0x53, 0, 0},
    {SDL_SCANCODE_F11, 0x57, 0, 0},
    {SDL_SCANCODE_F12, 0x58, 0, 0},
};

}  // namespace

PcKey pcKeyFor(SDL_Scancode key, Uint16 modifiers) {
  for (const KeyRow& row : kKeyRows) {
    if (row.key != key) continue;
    uint8_t ascii = static_cast<uint8_t>(row.plain);
    bool letter = ascii >= 'a' && ascii <= 'z';
    bool shift = (modifiers & KMOD_SHIFT) != 0;
    if (letter && (modifiers & KMOD_CAPS)) shift = !shift;
    if (shift) ascii = static_cast<uint8_t>(row.shifted);
    if (letter && (modifiers & KMOD_CTRL)) ascii = static_cast<uint8_t>(row.plain & 0x1F);
    // Without Num Lock the keypad digits are the cursor keys.
    bool keypadDigit = (key >= SDL_SCANCODE_KP_1 && key <= SDL_SCANCODE_KP_0) || key == SDL_SCANCODE_KP_PERIOD;
    if (keypadDigit && !(modifiers & KMOD_NUM)) ascii = 0;
    return {row.scanCode, ascii};
  }
  return {0, 0};
}

}  // namespace host
