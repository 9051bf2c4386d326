// Puts a finished 320 x 200 picture into the linear frame buffer.
#pragma once

#include <cstdint>

#include "show/options.h"

struct Presenter {
  // Whether the display size can show the render size in the present mode
  // the options ask for: a copy needs rows of the same width, doubling rows
  // twice as wide, and both the height to hold them. Anything else would
  // be drawn sheared, so the mode choice refuses it.
  static bool canDraw(const Options& in, const DisplayConfig& sizes);
  // Returns just after a vertical retrace has ended (at once with /VS).
  static void waitForRetrace();
  static void present(const uint16_t* source);
};
