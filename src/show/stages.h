// The stages of the show, as the sections' loops run them: each begins at
// its first frame at (or past) an order position of its module, the
// position the loop before it waits for. The hosts' player steps through
// them and names them.
#pragma once

struct ShowStageEntry {
  const char* name;
  int section;
  int module;
  int firstPosition;  // -1: the show's first picture
};

inline constexpr ShowStageEntry kShowStages[] = {
    {"warning", 1, 1, -1}, {"caption", 1, 1, 0}, {"logo", 1, 1, 2},   {"reveal", 2, 2, 0}, {"credits", 2, 2, 1},
    {"water", 2, 2, 4},    {"tunnel", 3, 2, 6},  {"shadow", 3, 2, 8}, {"figure", 3, 2, 10}, {"closing", 3, 2, 12},
};
inline constexpr int kShowStageCount = int(sizeof kShowStages / sizeof kShowStages[0]);
