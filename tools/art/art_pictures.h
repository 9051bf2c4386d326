// Every picture of the show, drawn at its exact size and packed to RGB565.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "art_canvas.h"

namespace art {

struct Artwork {
  std::string name;  // library entry name
  int width = 0;
  int height = 0;  // of one frame
  int frames = 1;
  bool keyed = false;
  std::vector<uint16_t> words;  // frames back to back
};

// Packs a drawn image: keyed images take the key where alpha is below one
// half and the colour over black elsewhere; opaque images ignore alpha.
std::vector<uint16_t> packArtwork(const Image& image, bool keyed);

// Painters with files of their own.
Image drawPoolFloor(int width, int height);                            // art_pond.cpp
std::vector<Image> drawFluteFrames(int width, int height, int frames);  // art_figure.cpp

// All entries in the order the sections read them.
std::vector<Artwork> drawAllArtwork();

}  // namespace art
