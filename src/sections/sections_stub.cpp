// Stand-in until the sections land.
#include "sections/sections.h"

void runSectionOne() {}
void runSectionTwo() {}
void runSectionThree() {}
