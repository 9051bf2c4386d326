// Stand-in until the pixel toolkit lands.
#include "pixel/blits.h"

void blendKeyed(uint16_t*, uint16_t, uint16_t, const uint16_t*, uint8_t, uint8_t, uint8_t) {}
void fadeBuffer(uint16_t*, uint8_t) {}
