// The three sections of the show, run in turn by the main sequence.
#pragma once

void runSectionOne();
void runSectionTwo();
void runSectionThree();

// Section start, steps 1 to 3: start the current song (sections one and two
// only), one status query, FramePacer::start.
void startSection(bool startSong);
