// flb: builds, lists and unpacks file libraries, in the manner of ar and tar.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "library/file_library.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: flb [-C DIR] create LIB [FILE...]\n"
    "       flb [-C DIR] add LIB FILE...\n"
    "       flb [-C DIR] list LIB\n"
    "       flb [-C DIR] extract LIB [NAME...]\n"
    "\n"
    "Builds, lists and unpacks file libraries (.flb): a 10-byte header, then\n"
    "for each entry a 21-byte record and the entry's data.\n"
    "\n"
    "  create   start a new library LIB (replacing any file of that name) and\n"
    "           add each FILE to it\n"
    "  add      append each FILE to the existing library LIB\n"
    "  list     show each entry's name, size and data offset, then totals\n"
    "  extract  write the named entries (all of them when no NAME is given)\n"
    "           into files of the same names\n"
    "\n"
    "  -C DIR   change to DIR after opening LIB: FILEs are read from DIR and\n"
    "           entries are extracted into it\n"
    "  --help   show this text\n"
    "\n"
    "An entry's name is its FILE exactly as given, at most 12 characters. A\n"
    "FILE with a directory part is refused: use -C DIR to add files from\n"
    "another directory under their plain names. Names that are not plain file\n"
    "names are never extracted.\n";

struct Command {
  std::string action;
  std::string library;
  std::vector<std::string> names;
  const char* directory = nullptr;
};

int usageError(const char* message) {
  std::fprintf(stderr, "flb: %s\n", message);
  std::fprintf(stderr, "Try 'flb --help' for more information.\n");
  return kExitUsage;
}

struct EntryList {
  std::vector<LibraryEntry> entries;
  std::vector<long> recordOffsets;
};

void collectEntry(const LibraryEntry& entry, long recordOffset, void* context) {
  auto* list = static_cast<EntryList*>(context);
  list->entries.push_back(entry);
  list->recordOffsets.push_back(recordOffset);
}

void reportDamage(const std::string& library, const LibraryDamage& damage) {
  std::fprintf(stderr, "flb: %s: damaged at entry %u (offset %ld): %s\n", library.c_str(),
               damage.entryIndex, damage.offset, damage.problem);
}

// The name an entry gets when FILE is added: FILE as given, cut to 12.
std::string storedName(const std::string& path) {
  return path.substr(0, kLibraryNameBytes - 1);
}

// Every FILE is checked before the library is touched, so a typo does not
// leave half a library behind.
bool checkSources(const std::vector<std::string>& files) {
  bool good = true;
  for (const auto& path : files) {
    if (path.find('/') != std::string::npos || path.find('\\') != std::string::npos) {
      std::fprintf(stderr,
                   "flb: %s: has a directory part and would be stored under that path; "
                   "use -C DIR and the plain name\n",
                   path.c_str());
      good = false;
      continue;
    }
    FILE* source = std::fopen(path.c_str(), "rb");
    if (!source) {
      std::fprintf(stderr, "flb: %s: %s\n", path.c_str(), std::strerror(errno));
      good = false;
      continue;
    }
    struct stat info;
    bool regular = fstat(fileno(source), &info) == 0 && S_ISREG(info.st_mode);
    std::fclose(source);
    if (!regular) {
      std::fprintf(stderr, "flb: %s: not a regular file\n", path.c_str());
      good = false;
    }
  }
  return good;
}

// Adds the files one by one; the entry count tells whether each went in.
int addSources(FileLibrary* library, const std::string& libraryPath,
               const std::vector<std::string>& files, std::set<std::string> names) {
  int status = 0;
  for (const auto& path : files) {
    std::string name = storedName(path);
    if (name != path) {
      std::fprintf(stderr, "flb: warning: %s: longer than 12 characters, stored as %s\n",
                   path.c_str(), name.c_str());
    }
    if (!names.insert(name).second) {
      std::fprintf(stderr,
                   "flb: warning: %s: %s already holds an entry of that name; "
                   "lookups find the first one\n",
                   name.c_str(), libraryPath.c_str());
    }
    uint16_t before = library->entryCount;
    library->addFile(path.c_str());
    if (library->entryCount == before) {
      std::fprintf(stderr, "flb: %s: not added (%s)\n", path.c_str(),
                   before == 65535 ? "the library holds 65535 entries"
                                   : "cannot be read, or is the library itself");
      status = kExitError;
    }
  }
  return status;
}

bool changeDirectory(int directory, const char* name) {
  if (directory < 0) return true;
  if (fchdir(directory) != 0) {
    std::fprintf(stderr, "flb: %s: %s\n", name, std::strerror(errno));
    return false;
  }
  return true;
}


// Opens LIB (relative to the starting directory) and then changes into
// DIR, so FILEs and extracted entries live there under plain names.
FileLibrary* openThenChange(const Command& command, int directory, bool create) {
  FileLibrary* library = create                     ? FileLibrary::create(command.library.c_str(), 0)
                         : command.action == "add" ? FileLibrary::open(command.library.c_str(), 0)
                                                   : FileLibrary::openReadOnly(command.library.c_str(), 0);
  if (!library->file) {
    std::fprintf(stderr, "flb: %s: %s\n", command.library.c_str(), std::strerror(errno));
    delete library;
    return nullptr;
  }
  if (!changeDirectory(directory, command.directory)) {
    library->close();
    delete library;
    return nullptr;
  }
  return library;
}

void closeLibrary(FileLibrary* library) {
  library->close();
  delete library;
}

int create(const Command& command, int directory, int start) {
  // Check the sources from inside DIR, then come back to create LIB.
  if (!changeDirectory(directory, command.directory)) return kExitError;
  bool good = checkSources(command.names);
  if (!changeDirectory(start, ".")) return kExitError;
  if (!good) return kExitError;
  FileLibrary* library = openThenChange(command, directory, true);
  if (!library) return kExitError;
  int status = addSources(library, command.library, command.names, {});
  closeLibrary(library);
  return status;
}

int add(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  if (!library->check(collectEntry, &list, &damage)) {
    reportDamage(command.library, damage);
    std::fprintf(stderr, "flb: %s: nothing added\n", command.library.c_str());
    closeLibrary(library);
    return kExitError;
  }
  if (!checkSources(command.names)) {
    closeLibrary(library);
    return kExitError;
  }
  std::set<std::string> names;
  for (const auto& entry : list.entries) names.insert(entry.name);
  int status = addSources(library, command.library, command.names, names);
  closeLibrary(library);
  return status;
}

int list(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  bool whole = library->check(collectEntry, &list, &damage);
  unsigned long long dataBytes = 0;
  if (!list.entries.empty()) std::printf("%-12s %10s %10s\n", "name", "size", "offset");
  for (const auto& entry : list.entries) {
    std::printf("%-12s %10u %10u\n", entry.name, entry.size, entry.dataOffset);
    dataBytes += entry.size;
  }
  std::printf("%zu entr%s, %llu data bytes, %ld bytes in all\n", list.entries.size(),
              list.entries.size() == 1 ? "y" : "ies", dataBytes, streamLength(library->file));
  closeLibrary(library);
  if (!whole) {
    reportDamage(command.library, damage);
    return kExitError;
  }
  return 0;
}

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

int extract(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  bool whole = library->check(collectEntry, &list, &damage);
  int status = 0;

  std::vector<LibraryEntry> wanted;
  std::set<std::string> seen;
  if (command.names.empty()) {
    for (size_t i = 0; i < list.entries.size(); ++i) {
      const LibraryEntry& entry = list.entries[i];
      if (!seen.insert(entry.name).second) {
        std::fprintf(stderr,
                     "flb: warning: entry %zu (%s) is hidden by an earlier entry of the same "
                     "name; skipped\n",
                     i, entry.name);
        continue;
      }
      wanted.push_back(entry);
    }
  } else {
    for (const auto& name : command.names) {
      bool found = false;
      for (const auto& entry : list.entries) {
        if (name == entry.name) {
          if (seen.insert(name).second) wanted.push_back(entry);
          found = true;
          break;
        }
      }
      if (!found) {
        std::fprintf(stderr, "flb: %s: no entry named %s\n", command.library.c_str(),
                     name.c_str());
        status = kExitError;
      }
    }
  }

  for (const auto& entry : wanted) {
    if (!plainName(entry.name)) {
      std::fprintf(stderr, "flb: refusing to extract '%s': not a plain file name\n", entry.name);
      status = kExitError;
      continue;
    }
    library->extractFile(entry.name);
    struct stat info;
    if (lstat(entry.name, &info) != 0 || !S_ISREG(info.st_mode) ||
        (unsigned long long)info.st_size != entry.size) {
      std::fprintf(stderr, "flb: %s: could not be written\n", entry.name);
      status = kExitError;
    }
  }
  closeLibrary(library);
  if (!whole) {
    reportDamage(command.library, damage);
    status = kExitError;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  std::vector<std::string> positional;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "-C") {
      if (i + 1 >= argc) return usageError("-C needs a directory");
      command.directory = argv[++i];
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      return usageError(("unknown option " + arg).c_str());
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usageError("no command given");
  command.action = positional[0];
  if (command.action != "create" && command.action != "add" && command.action != "list" &&
      command.action != "extract") {
    return usageError(("unknown command " + command.action).c_str());
  }
  if (positional.size() < 2) return usageError("no library given");
  command.library = positional[1];
  command.names.assign(positional.begin() + 2, positional.end());
  if (command.action == "add" && command.names.empty()) return usageError("add needs a FILE");
  if (command.action == "list" && !command.names.empty()) {
    return usageError("list takes only the library");
  }

  int directory = -1;
  if (command.directory) {
    directory = ::open(command.directory, O_RDONLY | O_DIRECTORY);
    if (directory < 0) {
      std::fprintf(stderr, "flb: %s: %s\n", command.directory, std::strerror(errno));
      return kExitError;
    }
  }
  if (command.action == "create") {
    int start = ::open(".", O_RDONLY | O_DIRECTORY);
    if (start < 0) {
      std::perror("flb: .");
      return kExitError;
    }
    return create(command, directory, start);
  }
  if (command.action == "add") return add(command, directory);
  if (command.action == "list") return list(command, directory);
  return extract(command, directory);
}
