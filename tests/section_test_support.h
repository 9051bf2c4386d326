// What the section tests share: a play status at a song position and row,
// and the frame pictures pointed at a test's own memory for its lifetime.
#pragma once

#include <cstdint>

#include "show/show.h"

inline PlayStatus status(uint32_t position, uint32_t row) {
  PlayStatus s{};
  s.position = position;
  s.row = row;
  return s;
}

// FrameArea, BackBuffer and SecondBuffer on `area` (two pictures), put back
// as they were when the object goes.
class ScopedFrameArea {
 public:
  explicit ScopedFrameArea(uint16_t* area) : saved_{FrameArea, BackBuffer, SecondBuffer} {
    FrameArea = area;
    BackBuffer = area;
    SecondBuffer = area + kPicturePixels;
  }
  ~ScopedFrameArea() {
    FrameArea = saved_[0];
    BackBuffer = saved_[1];
    SecondBuffer = saved_[2];
  }
  ScopedFrameArea(const ScopedFrameArea&) = delete;
  ScopedFrameArea& operator=(const ScopedFrameArea&) = delete;

 private:
  uint16_t* saved_[3];
};
