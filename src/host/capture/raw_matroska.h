// A Matroska stream of raw pictures, each with its own time: how pictures
// go to the encoder, each distinct one once. ffmpeg reads it as it comes
// (a Segment of unknown size, one Cluster a picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The stream's start: one video track of width x height raw pictures in
// the layout the four characters name ("I420", or "BGR" and a zero byte),
// times in microseconds.
std::string rawMatroskaHeader(int width, int height, const char fourcc[4]);
// What goes before a picture's bytes: its cluster, at its time.
std::string rawMatroskaBlock(uint64_t microseconds, size_t pictureBytes);

}  // namespace host
