// The program's one flow of control, from start-up to the exit lines.
#pragma once

// Runs the demo with its own switches (host options already removed) and
// returns the exit code.
int kavroMain(int argc, char** argv);

// The start-up log's banner and credit lines, and the two exit lines.
extern const char kBannerLine[];
extern const char kSoundCreditLine[];
extern const char kHostCreditLine[];
extern const char kTitleLine[];
extern const char kGreetingsLine[];
