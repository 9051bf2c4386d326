// libFuzzer target: any bytes as a file library, through open, find,
// readWords, the checked walk and extraction.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/file_library.h"

namespace {

const char* const kNames[] = {"p1_warn.raw", "p2_tco~1.raw", "fluteboy.dat", "p3_bvklg.raw", "", "a"};
// Stored names hold at most 12 characters, so this one can never match.
const char kNeverFound[] = "thirteen_char";

std::string workDirectory;
std::string libraryPath;

void setUp() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/kavro-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  workDirectory = pattern;
  libraryPath = workDirectory + "/input.flb";
  // Extracted entries land here and are removed again.
  if (chdir(workDirectory.c_str()) != 0) std::abort();
}

struct WalkTotals {
  unsigned long long bytes = 0;
  unsigned entries = 0;
  char firstName[kLibraryNameBytes] = {};
};

void addEntry(const LibraryEntry& entry, long, void* context) {
  auto* totals = static_cast<WalkTotals*>(context);
  if (totals->entries == 0) std::memcpy(totals->firstName, entry.name, kLibraryNameBytes);
  totals->bytes += kLibraryEntryBytes + (unsigned long long)entry.size;
  ++totals->entries;
}

void exercise(size_t fileSize, int32_t base) {
  FileLibrary* library = FileLibrary::open(libraryPath.c_str(), base);
  if (!library->file) std::abort();
  static uint16_t words[8192];

  for (const char* name : kNames) {
    library->find(name);
    library->readWords(words, 8192);
    library->readWords(words, 3);
  }

  // A name that is not there reads nothing and leaves the stream at the end.
  words[0] = 0x5A5A;
  library->find(kNeverFound);
  if (std::ftell(library->file) != long(fileSize)) std::abort();
  library->readWords(words, 1);
  if (words[0] != 0x5A5A) std::abort();

  WalkTotals totals;
  LibraryDamage damage;
  bool whole = library->check(addEntry, &totals, &damage);
  if (whole && damage.problem) std::abort();
  if (!whole && !damage.problem) std::abort();
  // Whatever the walk accepted lies inside the file.
  if (long(base) + kLibraryHeaderBytes + (long long)totals.bytes > (long long)fileSize && totals.entries > 0)
    std::abort();

  if (totals.entries > 0) {
    library->find(totals.firstName);
    library->readWords(words, 16);
    library->extractFile(totals.firstName);
    if (totals.firstName[0] && !std::strchr(totals.firstName, '/') && std::strcmp(totals.firstName, ".") &&
        std::strcmp(totals.firstName, "..") && std::strcmp(totals.firstName, "input.flb"))
      unlink(totals.firstName);
  }
  library->close();
  delete library;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (workDirectory.empty()) setUp();
  FILE* out = std::fopen(libraryPath.c_str(), "wb");
  if (!out) std::abort();
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);
  exercise(size, 0);
  // The same bytes as a library behind a few bytes of other content.
  if (size > 3) exercise(size, 3);
  return 0;
}
