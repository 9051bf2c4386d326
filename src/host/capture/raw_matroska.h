// A Matroska stream of raw pictures, each with its own time: how pictures
// go to the encoder, each distinct one once. ffmpeg reads it as it comes
// (a Segment of unknown size, one Cluster a picture).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host {

// The stream's start: track 1 of width x height raw pictures in the layout
// the four characters name ("I420", or "BGR" and a zero byte); with a
// sound rate, track 2 of 16-bit stereo samples at that rate. Times in
// microseconds.
std::string rawMatroskaHeader(int width, int height, const char fourcc[4], int soundRate = 0);
// What goes before a picture's (track 1) or sound's (track 2) bytes: its
// cluster, at its time.
std::string rawMatroskaBlock(uint64_t microseconds, size_t bytes, int track = 1);

// Adds chapters (start, title; each ends where the next starts, the last
// at endMicros) to a finished Matroska file as ffmpeg writes it without
// CRCs: the chapters at its end, their place in the seek head (in the room
// ffmpeg leaves after it), the segment's size. False, the file as it was,
// when it is not laid out so.
bool addMatroskaChapters(const std::string& path, const std::vector<std::pair<uint64_t, std::string>>& chapters,
                         uint64_t endMicros);

}  // namespace host
