// Puts a finished 320 x 200 picture into the linear frame buffer.
#pragma once

#include <cstdint>

struct Presenter {
  // Returns just after a vertical retrace has ended (at once with /VS).
  static void waitForRetrace();
  static void present(const uint16_t* source);
};
