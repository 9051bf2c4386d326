// The program's one flow of control, from start-up to the exit lines.
#pragma once

// Runs the demo with its own switches (host options already removed) and
// returns the exit code.
int kavroMain(int argc, char** argv);
