// Stand-in until the pixel toolkit lands.
#include "pixel/fade_table.h"

uint16_t FadeTable[kFadeTableEntries];
void buildFadeTable() {}
