// The three sections of the show, run in turn by the main sequence.
#pragma once

void runSectionOne();
void runSectionTwo();
void runSectionThree();

// Section start, steps 1 to 3: start the current song (sections one and two
// only), one status query, FramePacer::start.
void startSection(bool startSong);

// The sections' state as before their first pass: the show plays again
// from its start exactly as it did the first time.
void rewindShowState();
