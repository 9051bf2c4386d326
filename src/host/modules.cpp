// The program's modules, opened when first asked for: kavro-NAME.so from
// the program's own folder (the build tree), else from the library folder
// of the installation the program is in (KAVRO_MODULE_DIR_FROM_BIN: an
// installation moved or put under another prefix), else from the folder
// the install put them in (KAVRO_MODULE_DIR, fixed when the build was
// configured). A module missing or broken is said once, and the run goes
// on as when that back-end cannot start. Never from a path the environment
// or the working folder gives: whoever chooses the module chooses code
// this program runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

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

// KAVRO_MODULE_DIR_FROM_BIN ("../lib/kavro") from the program's folder,
// its leading "../" taken off as folders: the message names a plain path.
std::string installedBeside(std::string folder) {
  std::string relative = KAVRO_MODULE_DIR_FROM_BIN;
  while (relative.rfind("../", 0) == 0) {
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    folder.erase(slash);
    relative.erase(0, 3);
  }
  return folder + "/" + relative;
}

// The loader maps a module's segments without checking that the file
// holds them: a module cut short (a copy or an upgrade that ran out of
// room) would end the program on a bus error inside dlopen. Empty when
// every segment is in the file, or when the file is no ELF file at all
// (dlopen says that well enough).
std::string cutShort(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string why;
  struct stat info;
  ElfW(Ehdr) header;
  if (fstat(fd, &info) == 0 && pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (__ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_phentsize == sizeof(ElfW(Phdr))) {
    const uint64_t size = uint64_t(info.st_size);
    for (unsigned i = 0; i < header.e_phnum && why.empty(); ++i) {
      ElfW(Phdr) segment;
      if (pread(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)) != ssize_t(sizeof segment)) {
        why = "it is cut short (" + std::to_string(size) + " bytes)";
      } else if (segment.p_type == PT_LOAD &&
                 (segment.p_offset > size || segment.p_filesz > size - segment.p_offset)) {
        why = "it is cut short (" + std::to_string(size) + " bytes, it needs " +
              std::to_string(uint64_t(segment.p_offset) + segment.p_filesz) + ")";
      }
    }
  }
  close(fd);
  return why;
}

struct Opened {
  const ModuleTable* table = nullptr;
  std::string why;  // when table is null: for the caller's message
};

Opened load(const std::string& module) {
  const std::string file = "kavro-" + module + ".so";
  std::string path;
  std::string looked;
  bool regular = false;
  const std::string program = programFolder();
  std::vector<std::string> folders = {program, installedBeside(program), KAVRO_MODULE_DIR};
  for (size_t i = 0; i < folders.size(); ++i) {
    const std::string& folder = folders[i];
    if (folder.empty() || std::find(folders.begin(), folders.begin() + i, folder) != folders.begin() + i) continue;
    std::string candidate = folder + "/" + file;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0) {
      path = candidate;
      regular = S_ISREG(info.st_mode);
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
  // A FIFO would hold the open (ours and the loader's) forever.
  if (!regular) return broken("it is not a regular file");
  if (std::string why = cutShort(path); !why.empty()) return broken(why);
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
