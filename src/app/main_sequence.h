// The program's one flow of control, from start-up to the exit lines.
#pragma once

// Runs the demo with its own switches (host options already removed) and
// returns the exit code: the four steps below in a row.
int kavroMain(int argc, char** argv);

// The start-up log, the countdown and the mode set: -1 when the show
// follows, otherwise the exit code (the error line is on the log).
int kavroStartUp(int argc, char** argv);
// The show: the three sections, the last wait and the fade.
void kavroShow();
// Puts the show's state back as it was before its first pass, so the next
// kavroShow plays it again from the warning picture, frame for frame.
void kavroRewindShow();
// Lets go of everything, text mode, the two closing lines; the exit code.
int kavroClose();

// The start-up log's banner and credit lines, and the two exit lines.
extern const char kBannerLine[];
extern const char kSoundCreditLine[];
extern const char kHostCreditLine[];
extern const char kTitleLine[];
extern const char kGreetingsLine[];
