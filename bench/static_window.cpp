// The yardstick beside the window's figures in bench-show.sh: a window that
// shows one static 960 x 720 picture 30 times a second and does nothing
// else, the least a show in a window can cost. SDL's software renderer,
// as the show's window takes it where GL would run on the processor.
// Usage: kavro-static-window SECONDS
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("yardstick", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 960, 720, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  // The window's own pixel format and size: each present is a plain copy.
  const Uint32 format = window ? SDL_GetWindowPixelFormat(window) : SDL_PIXELFORMAT_ARGB8888;
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, 960, 720) : nullptr;
  if (!texture) return 1;
  std::vector<uint32_t> picture(960 * 720);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint32_t(i / 3 * 2654435761u) | 0xFF000000u;
  SDL_UpdateTexture(texture, nullptr, picture.data(), 960 * 4);
  const Uint32 end = SDL_GetTicks() + Uint32(seconds) * 1000;
  Uint32 next = SDL_GetTicks();
  bool running = true;
  while (running && SDL_GetTicks() < end) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) running = false;
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    next += 33;
    Uint32 now = SDL_GetTicks();
    if (next > now) SDL_Delay(next - now);
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
