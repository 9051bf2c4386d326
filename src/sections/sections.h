// The three sections of the show, run in turn by the main sequence.
#pragma once

void runSectionOne();
void runSectionTwo();
void runSectionThree();
