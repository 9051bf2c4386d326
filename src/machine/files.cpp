// The files the demo opens by plain name, and where the host found those
// that are not in the current directory.
#include <map>
#include <string>

#include "machine/machine.h"

namespace machine {

namespace {

std::map<std::string, std::string>& placed() {
  static std::map<std::string, std::string> files;
  return files;
}

}  // namespace

void placeFile(const std::string& name, const std::string& path) { placed()[name] = path; }

const char* filePath(const char* name) {
  if (!name) return name;
  auto found = placed().find(name);
  return found == placed().end() ? name : found->second.c_str();
}

}  // namespace machine
