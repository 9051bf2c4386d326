// Start-up and the one way out: options, clock, card, outputs, the data
// folder, the choice of display. Called by main.cpp; the end comes through
// the machine's exitProgram.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

// Parse, configure the machine and choose the back-ends; changes into the
// data directory when none of the show's files is here. Returns -1 to go
// on, or an exit code.
int startHost(int& argc, char** argv);

// ---- Data directory: the directory to work in; current when it holds
// one of the show's files or no candidate does.
std::string chooseDataDirectory(const std::string& current, const std::vector<std::string>& candidates);
// The show's files that current lacks, each with the first candidate
// directory's copy: (name, path).
std::vector<std::pair<std::string, std::string>> findMissingShowFiles(const std::string& current,
                                                                      const std::vector<std::string>& candidates);

}  // namespace host
