// flb: builds, lists and unpacks file libraries, in the manner of ar and tar.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/safe_file.h"
#include "library/file_library.h"

namespace {

// The command functions return this for a failure at run time, and main passes it on unchanged as
// the exit status.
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
    "  create   build a new library LIB from the FILEs; it replaces any file\n"
    "           of that name only once it is complete\n"
    "  add      append each FILE to the existing library LIB\n"
    "  list     show each entry's name, size and data offset, then totals\n"
    "  extract  write the named entries (all of them when no NAME is given)\n"
    "           into files of the same names\n"
    "\n"
    "  -C DIR   change to DIR after opening LIB: FILEs are read from DIR and\n"
    "           entries are extracted into it (extract makes DIR if needed)\n"
    "  --help   show this text\n"
    "  --version\n"
    "           show the program's version\n"
    "\n"
    "An entry's name is its FILE exactly as given, at most 12 characters. A\n"
    "FILE with a directory part is refused: use -C DIR to add files from\n"
    "another directory under their plain names. Names that are not plain file\n"
    "names are never extracted; list shows bytes outside printable ASCII as\n"
    "\\xNN. Every output is written to a new file and renamed into place, so\n"
    "links are replaced, never written through, and a failed command leaves\n"
    "what was there before. FILEs and LIB must be regular files.\n"
    "\n"
    "Exit status: 0 when everything was done; 1 when a file could not be read\n"
    "or written (the library is then left as it was), the library is damaged\n"
    "or an entry was not found or not extracted; 2 for a usage error.\n";

// The parsed command line, filled in by main and read-only to the command functions. The library
// path is resolved in the starting directory, the names in DIR once it has been entered.
struct Command {
  std::string action;
  std::string library;
  std::vector<std::string> names;
  // Null without -C. Otherwise it points into argv, so nothing has to free it; the commands change
  // directory through the descriptor that main opens and use this text for messages.
  const char* directory = nullptr;
};

// Prints and also returns the exit status, so main can end with a single return. The message is
// used up before the call ends, so the c_str() of a temporary string is fine here.
int usageError(const char* message) {
  std::fprintf(stderr, "flb: %s\n", message);
  std::fprintf(stderr, "Try 'flb --help' for more information.\n");
  return kExitUsage;
}

// Filled by collectEntry while FileLibrary::check runs. If check finds damage, what was collected
// up to then stays here, and list and extract still work with it.
struct EntryList {
  std::vector<LibraryEntry> entries;
  std::vector<long> recordOffsets;
};

void collectEntry(const LibraryEntry& entry, long recordOffset, void* context) {
  // The context is the pointer handed to check beside this callback. It has to be an EntryList,
  // because the cast cannot verify it.
  auto* list = static_cast<EntryList*>(context);
  list->entries.push_back(entry);
  list->recordOffsets.push_back(recordOffset);
}

void reportDamage(const std::string& library, const LibraryDamage& damage) {
  std::fprintf(stderr, "flb: %s: damaged at entry %u (offset %ld): %s\n", library.c_str(), damage.entryIndex,
               damage.offset, damage.problem);
}

// The name an entry gets when FILE is added: FILE as given, cut to 12.
std::string storedName(const std::string& path) { return path.substr(0, kLibraryNameBytes - 1); }

// Every FILE is checked before the library is touched, so a typo does not
// leave half a library behind.
// For create, target is the file LIB names now (null when there is none):
// it cannot also be a source.
bool checkSources(const std::vector<std::string>& files, const struct stat* target = nullptr) {
  // A bad FILE clears this without ending the loop, so one run reports every FILE that fails.
  bool good = true;
  for (const auto& path : files) {
    // A backslash counts as a separator too, so dir\a.raw is refused just like dir/a.raw.
    if (path.find('/') != std::string::npos || path.find('\\') != std::string::npos) {
      std::fprintf(stderr,
                   "flb: %s: has a directory part and would be stored under that path; "
                   "use -C DIR and the plain name\n",
                   path.c_str());
      good = false;
      continue;
    }
    std::string why;
    // Opened here just as a test: the descriptor is closed again below, and addFile is later given
    // the path.
    int source = files::openRegular(path.c_str(), O_RDONLY, &why);
    if (source < 0) {
      std::fprintf(stderr, "flb: %s: %s\n", files::printable(path).c_str(), why.c_str());
      good = false;
      continue;
    }
    struct stat info;
    // Device and inode together identify the file itself, so a hard link to the library under
    // another name is recognised as well. Without a target, as in add, the test is skipped.
    bool isTarget =
        target && fstat(source, &info) == 0 && info.st_dev == target->st_dev && info.st_ino == target->st_ino;
    ::close(source);
    if (isTarget) {
      std::fprintf(stderr, "flb: %s: is the library being created\n", files::printable(path).c_str());
      good = false;
    }
  }
  return good;
}

// Adds the files one by one; the first failure undoes them all, so the
// library is as it was before the command.
int addSources(FileLibrary* library, const std::string& libraryPath, const std::vector<std::string>& files,
               std::set<std::string> names) {
  // Length and entry count are taken before the first addition; cutBack needs both to return to
  // this state, however many files went in before the failure.
  long length = streamLength(library->file);
  uint16_t count = library->entryCount;
  for (const auto& path : files) {
    // With 12 characters kept, background-tile.raw is stored as background-t. A second file,
    // background-tree.raw, gets the same stored name and so also triggers the duplicate warning
    // below.
    std::string name = storedName(path);
    if (name != path) {
      std::fprintf(stderr, "flb: warning: %s: longer than 12 characters, stored as %s\n",
                   files::printable(path).c_str(), files::printable(name).c_str());
    }
    // The set is this function's own copy. It starts with the names already in the library and
    // grows with each file, so duplicates within one command are noticed too. A duplicate is still
    // added after the warning.
    if (!names.insert(name).second) {
      std::fprintf(stderr,
                   "flb: warning: %s: %s already holds an entry of that name; "
                   "lookups find the first one\n",
                   files::printable(name).c_str(), files::printable(libraryPath).c_str());
    }
    // addFile can fail on the file being read or on the library being written; sourceFault tells
    // which of the two the message has to name.
    std::string why;
    bool sourceFault = false;
    if (!library->addFile(path.c_str(), &why, &sourceFault)) {
      std::fprintf(stderr, "flb: %s: %s; nothing added\n", files::printable(sourceFault ? path : libraryPath).c_str(),
                   why.c_str());
      // Removes the files this command added before the failing one as well, not just the failing
      // one.
      library->cutBack(length, count);
      return kExitError;
    }
  }
  return 0;
}

// A negative descriptor means that no -C was given, and staying where we are counts as success.
// The name serves the message alone; the move itself goes through the descriptor.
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
// For create, scratch is where the new library is built until it is
// renamed over LIB; messages still name LIB.
FileLibrary* openThenChange(const Command& command, int directory, bool create, const std::string& scratch = "") {
  // Only create and add get a library opened for writing. List and extract open it read-only, so
  // they need no write permission on it.
  FileLibrary* library = create                    ? FileLibrary::create(scratch.c_str(), 0)
                         : command.action == "add" ? FileLibrary::open(command.library.c_str(), 0)
                                                   : FileLibrary::openReadOnly(command.library.c_str(), 0);
  // A failed open still returns an object, with a null file as the sign of failure, so it has to
  // be deleted here as well.
  if (!library->file) {
    std::fprintf(stderr, "flb: %s: %s\n", files::printable(command.library).c_str(), FileLibrary::openError());
    delete library;
    return nullptr;
  }
  // This has to come after the open: a relative LIB would otherwise be looked up inside DIR.
  if (!changeDirectory(directory, command.directory)) {
    library->close();
    delete library;
    return nullptr;
  }
  return library;
}

// For the paths that have added nothing to the library, where the result of the close does not
// matter. After writing, use closeChecked. Either way the pointer is dead afterwards.
void closeLibrary(FileLibrary* library) {
  library->close();
  delete library;
}

// Checks the library's close: the last buffered writes happen there.
bool closeChecked(FileLibrary* library, const std::string& path) {
  int error = 0;
  bool ok = library->close();
  // Saved at once, because the delete that follows may change errno before the message is printed.
  if (!ok) error = errno;
  delete library;
  if (!ok) std::fprintf(stderr, "flb: %s: %s\n", files::printable(path).c_str(), std::strerror(error));
  return ok;
}

int create(const Command& command, int directory, int start) {
  // Nothing is touched before LIB and every FILE are known to be usable:
  // LIB is built under a scratch name and renamed over it at the end.
  std::string why;
  // Runs while still in the starting directory, where a relative LIB belongs.
  if (!files::checkOutputTarget(command.library, false, &why)) {
    std::fprintf(stderr, "flb: %s: %s\n", files::printable(command.library).c_str(), why.c_str());
    return kExitError;
  }
  struct stat target;
  // A failing stat is taken to mean that LIB does not exist yet, and then no source can be the
  // same file as the target.
  bool targetExists = stat(command.library.c_str(), &target) == 0;
  // Check the sources from inside DIR, then come back to create LIB.
  if (!changeDirectory(directory, command.directory)) return kExitError;
  bool good = checkSources(command.names, targetExists ? &target : nullptr);
  // Done before good is looked at, so the process is back in the starting directory when the
  // scratch file is begun beside a relative LIB.
  if (!changeDirectory(start, ".")) return kExitError;
  if (!good) return kExitError;
  files::OutputFile output;
  if (!output.begin(command.library, &why)) {
    std::fprintf(stderr, "flb: %s: %s\n", files::printable(command.library).c_str(), why.c_str());
    return kExitError;
  }
  FileLibrary* library = openThenChange(command, directory, true, output.scratchPath());
  if (!library) return kExitError;
  // The new library has no entries, so the set of known names starts empty. Messages name LIB
  // rather than the scratch file.
  int status = addSources(library, command.library, command.names, {});
  // A failed close means that buffered data may be missing, so it turns success into failure and
  // keeps the commit below from running.
  if (!closeChecked(library, command.library)) status = kExitError;
  // openThenChange left the process in DIR, while the paths of the output belong to the starting
  // directory.
  if (!changeDirectory(start, ".")) return kExitError;
  // The existing LIB is replaced here and not before: any earlier failure leaves it as it was.
  if (status == 0 && !output.commit(&why)) {
    std::fprintf(stderr, "flb: %s: %s\n", files::printable(command.library).c_str(), why.c_str());
    status = kExitError;
  }
  return status;
}

int add(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  // The whole library is walked before anything is appended. New entries are not put behind
  // damage, and the walk also collects the names needed for the duplicate warnings.
  if (!library->check(collectEntry, &list, &damage)) {
    reportDamage(command.library, damage);
    std::fprintf(stderr, "flb: %s: nothing added\n", command.library.c_str());
    closeLibrary(library);
    return kExitError;
  }
  // The process is already in DIR here, so the plain names resolve there. No addition has been
  // made yet, so a refusal needs no cutBack.
  if (!checkSources(command.names)) {
    closeLibrary(library);
    return kExitError;
  }
  std::set<std::string> names;
  for (const auto& entry : list.entries) names.insert(entry.name);
  int status = addSources(library, command.library, command.names, names);
  if (!closeChecked(library, command.library)) status = kExitError;
  return status;
}

int list(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  // Damage is not fatal at this point: the entries collected before it are still listed, and the
  // report and exit status 1 follow at the end.
  bool whole = library->check(collectEntry, &list, &damage);
  // Wider than the 32-bit size of a single entry, so the sum over many large entries does not
  // wrap.
  unsigned long long dataBytes = 0;
  if (!list.entries.empty()) std::printf("%-12s %10s %10s\n", "name", "size", "offset");
  for (const auto& entry : list.entries) {
    // Names come from the file: escape sequences in them must not reach
    // the terminal, nor newlines forge lines of the listing.
    std::printf("%-12s %10u %10u\n", files::printable(entry.name).c_str(), entry.size, entry.dataOffset);
    dataBytes += entry.size;
  }
  // The last figure is the length of the file, so it includes the header and records. With entries
  // of 100 and 50 bytes the totals read 150 data bytes and 10 + 2 * 21 + 150 = 202 bytes in all.
  std::printf("%zu entr%s, %llu data bytes, %ld bytes in all\n", list.entries.size(),
              list.entries.size() == 1 ? "y" : "ies", dataBytes, streamLength(library->file));
  closeLibrary(library);
  if (!whole) {
    reportDamage(command.library, damage);
    return kExitError;
  }
  return 0;
}

int extract(const Command& command, int directory) {
  FileLibrary* library = openThenChange(command, directory, false);
  if (!library) return kExitError;
  EntryList list;
  LibraryDamage damage;
  // As in list, damage does not stop the command: entries found before it can still be extracted,
  // but the exit status becomes 1.
  bool whole = library->check(collectEntry, &list, &damage);
  int status = 0;

  std::vector<LibraryEntry> wanted;
  // Names already chosen. Two entries of one name would go to the same output file, so the second
  // must not reach wanted.
  std::set<std::string> seen;
  if (command.names.empty()) {
    for (size_t i = 0; i < list.entries.size(); ++i) {
      const LibraryEntry& entry = list.entries[i];
      if (!seen.insert(entry.name).second) {
        std::fprintf(stderr,
                     "flb: warning: entry %zu (%s) is hidden by an earlier entry of the same "
                     "name; skipped\n",
                     i, files::printable(entry.name).c_str());
        continue;
      }
      wanted.push_back(entry);
    }
  } else {
    // One pass over the entries: the first of each name is the one found.
    std::unordered_map<std::string, size_t> first;
    // emplace leaves an existing key alone, so for entries a, b, a the name a keeps index 0.
    // Assigning with [] would make the last one win.
    for (size_t i = 0; i < list.entries.size(); ++i) first.emplace(list.entries[i].name, i);
    for (const auto& name : command.names) {
      auto found = first.find(name);
      if (found == first.end()) {
        std::fprintf(stderr, "flb: %s: no entry named %s\n", files::printable(command.library).c_str(),
                     files::printable(name).c_str());
        // A missing name fails the command but does not stop it; the other names are still
        // extracted.
        status = kExitError;
      } else if (seen.insert(name).second) {
        // Reached once per name, so a name given twice on the command line is written once.
        wanted.push_back(list.entries[found->second]);
      }
    }
  }

  // Each entry straight from its place in the list: no walk per entry.
  for (const auto& entry : wanted) {
    std::string why;
    if (!library->extractEntry(entry, &why)) {
      std::fprintf(stderr, "flb: %s\n", why.c_str());
      // Later entries are still tried after one fails.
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

// mkdir -p: every missing folder of the path, each as the user's umask allows.
bool makeDirectories(const std::string& path) {
  // For out/a/b the parts are out, out/a and out/a/b. The search starts at 1 so that the leading
  // slash of an absolute path does not yield an empty part.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    // EEXIST also comes back when a plain file has that name; main then notices it, because it
    // opens the result with O_DIRECTORY.
    if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "flb: %s: %s\n", part.c_str(), std::strerror(errno));
      return false;
    }
    // Must be tested before the loop advances: npos marks the last part, and npos + 1 would wrap
    // to 0 and start the search over.
    if (at == std::string::npos) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  std::vector<std::string> positional;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Options may stand anywhere before a "--", also after the command and LIB.
    if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!optionsDone && arg == "--version") {
      std::printf("flb %s\n", KAVRO_VERSION);
      return 0;
    }
    // From here on everything is positional, which is how a FILE whose name starts with a dash can
    // be given. A single "-" is positional even without this, since options need more than one
    // character.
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

  // Stays at -1 without -C, which changeDirectory takes as nothing to do.
  int directory = -1;
  if (command.directory) {
    // Extracting into a folder that is not there yet makes it, as
    // kavro-remix export does.
    if (command.action == "extract" && !makeDirectories(command.directory)) return kExitError;
    // Opened before LIB but entered after it. Holding a descriptor keeps a relative DIR valid even
    // though create changes directory back and forth.
    directory = ::open(command.directory, O_RDONLY | O_DIRECTORY);
    if (directory < 0) {
      std::fprintf(stderr, "flb: %s: %s\n", command.directory, std::strerror(errno));
      return kExitError;
    }
  }
  if (command.action == "create") {
    // Create has to return to the starting directory twice; a descriptor allows that without
    // knowing its path.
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
