// Writes the show's modules: kavro-music [output directory].
#include <cstdio>
#include <exception>
#include <string>

#include "music_songs.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: kavro-music [output directory]\n");
    return 2;
  }
  const std::string directory = argc == 2 ? argv[1] : ".";
  try {
    const struct {
      const char* file;
      music::XmModule (*compose)();
    } songs[] = {{"kvpart1.xm", music::composePartOne}, {"kvpart2.xm", music::composePartTwo}};
    for (const auto& song : songs) {
      const std::string path = directory + "/" + song.file;
      if (!music::saveXm(song.compose(), path)) {
        std::fprintf(stderr, "kavro-music: cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("wrote %s\n", path.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavro-music: %s\n", error.what());
    return 1;
  }
  return 0;
}
