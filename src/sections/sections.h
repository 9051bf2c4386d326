// The three sections of the show, run in turn by the main sequence.
#pragma once

#include "sound/sound_system.h"

// The order positions the show waits for in each module, from the
// sections' thresholds: section two waits in the first module until its
// position 6, section three's last phase in the second until 14 and the
// end sequence for the music after it. Change a threshold, change this.
constexpr ModuleNeed kShowNeeds[] = {{"kvpart1.xm", 6}, {"kvpart2.xm", 15}};

void runSectionOne();
void runSectionTwo();
void runSectionThree();

// Section start, steps 1 to 3: start the current song (sections one and two
// only), one status query, FramePacer::start.
void startSection(bool startSong);

// The sections' state as before their first pass: the show plays again
// from its start exactly as it did the first time.
void rewindShowState();
