// The program's modules, opened when first asked for: kavro-NAME.so from
// the program's own folder (the build tree), else from the folder the
// install put them in (KAVRO_MODULE_DIR, fixed when the build was
// configured). A module missing or broken is said once, and the run goes
// on as when that back-end cannot start. Never from a path the environment
// or the working folder gives: whoever chooses the module chooses code
// this program runs.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "files/safe_file.h"
#include "host/module.h"
#include "host/notice.h"

namespace host {

namespace {

std::string programFolder() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string folder(path, static_cast<size_t>(length));
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "" : folder.substr(0, slash);
}

struct Opened {
  const ModuleTable* table = nullptr;
  std::string why;  // when table is null: for the caller's message
};

Opened load(const std::string& module) {
  const std::string file = "kavro-" + module + ".so";
  std::string path;
  std::string looked;
  for (const std::string& folder : {programFolder(), std::string(KAVRO_MODULE_DIR)}) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + file;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0) {
      path = candidate;
      break;
    }
    looked += (looked.empty() ? "" : " and ") + folder;
  }
  if (path.empty()) {
    hostNoticef("%s is not installed (looked in %s)", file.c_str(), files::printable(looked).c_str());
    return {nullptr, file + " is missing"};
  }
  auto broken = [&](const std::string& why) {
    hostNoticef("%s does not load: %s", files::printable(path).c_str(), files::printable(why).c_str());
    return Opened{nullptr, file + " does not load"};
  };
  // Every symbol bound now: a module that lacks one fails here, not when
  // it is first called. Never closed: its threads and exit handlers may
  // outlive the back-end.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    std::string why = error ? error : "unknown error";
    if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);  // dlerror names the file again
    return broken(why);
  }
  const std::string entryName = "kavro_module_" + module;
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, entryName.c_str()));
  if (!entry) return broken("it has no " + entryName);
  const ModuleTable* table = entry();
  if (!table || !table->abi || std::strcmp(table->abi, KAVRO_MODULE_ABI) != 0)
    return broken(std::string("it is from another build (") + (table && table->abi ? table->abi : "?") +
                  ", this program is " KAVRO_MODULE_ABI ")");
  return {table, ""};
}

}  // namespace

const ModuleTable* openModule(const char* module, std::string* message) {
  static std::mutex lock;
  static std::map<std::string, Opened> opened;
  std::lock_guard<std::mutex> hold(lock);
  auto found = opened.find(module);
  if (found == opened.end()) found = opened.emplace(module, load(module)).first;
  if (!found->second.table) *message = found->second.why;
  return found->second.table;
}

}  // namespace host
