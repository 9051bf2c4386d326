// The file library: reader, checked walk and maintenance routines.
#include "library/file_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/safe_file.h"

namespace {

constexpr int kCopyBytes = 1024;
constexpr uint16_t kMaxEntries = 65535;

uint32_t readLe32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void writeLe32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void decodeEntry(const unsigned char* record, LibraryEntry* entry) {
  std::memcpy(entry->name, record, kLibraryNameBytes);
  entry->size = readLe32(record + 13);
  entry->dataOffset = readLe32(record + 17);
}

void encodeEntry(const LibraryEntry& entry, unsigned char* record) {
  std::memcpy(record, entry.name, kLibraryNameBytes);
  writeLe32(record + 13, entry.size);
  writeLe32(record + 17, entry.dataOffset);
}

// Zero-terminated compare that never looks past the 13 stored bytes: a
// wanted name of 13 or more characters cannot match.
bool nameMatches(const char* stored, const char* wanted) {
  size_t length = std::strlen(wanted);
  if (length >= size_t(kLibraryNameBytes)) return false;
  return std::memcmp(stored, wanted, length) == 0 && stored[length] == '\0';
}

bool writeHeader(FileLibrary* library) {
  unsigned char header[kLibraryHeaderBytes];
  std::memcpy(header, library->magic, 8);
  header[8] = static_cast<unsigned char>(library->entryCount);
  header[9] = static_cast<unsigned char>(library->entryCount >> 8);
  return std::fseek(library->file, library->baseOffset, SEEK_SET) == 0 &&
         std::fwrite(header, 1, sizeof header, library->file) == sizeof header;
}

std::string openProblem;

// The lookup walk shared by find and extractFile. On a match the stream
// stands at the entry's data; otherwise at the end of the file, so a read
// that follows transfers nothing. A damaged chain (a record cut short, a
// seek that fails, a link that does not move forward) ends the walk the
// same way.
bool walkTo(FileLibrary* library, const char* name, LibraryEntry* found) {
  FILE* file = library->file;
  long recordOffset = kLibraryHeaderBytes;
  if (std::fseek(file, long(library->baseOffset) + recordOffset, SEEK_SET) == 0) {
    for (uint16_t index = 0; index < library->entryCount; ++index) {
      unsigned char record[kLibraryEntryBytes];
      if (std::fread(record, 1, sizeof record, file) != sizeof record) break;
      LibraryEntry entry;
      decodeEntry(record, &entry);
      if (nameMatches(entry.name, name)) {
        *found = entry;
        return true;
      }
      uint32_t next = entry.dataOffset + entry.size;  // 32-bit sum, as stored
      // A whole chain only moves forward; a link back would go round and round.
      if (long(next) < recordOffset + kLibraryEntryBytes) break;
      recordOffset = long(next);
      if (std::fseek(file, long(library->baseOffset) + recordOffset, SEEK_SET) != 0) break;
    }
  }
  std::fseek(file, 0, SEEK_END);
  return false;
}

bool sameFile(const struct stat& info, FILE* stream) {
  struct stat other;
  return fstat(fileno(stream), &other) == 0 && info.st_dev == other.st_dev && info.st_ino == other.st_ino;
}

}  // namespace

namespace {

FileLibrary* openWithMode(const char* path, int32_t baseOffset, const char* mode) {
  FileLibrary* library = new FileLibrary{};
  library->baseOffset = baseOffset;
  library->file = files::openRegularStream(path, mode, &openProblem);
  if (!library->file) return library;
  unsigned char header[kLibraryHeaderBytes];
  if (std::fseek(library->file, baseOffset, SEEK_SET) == 0 &&
      std::fread(header, 1, sizeof header, library->file) == sizeof header) {
    std::memcpy(library->magic, header, 8);
    library->entryCount = uint16_t(header[8] | header[9] << 8);
  }
  // A file shorter than the header keeps the zeroed fields: no entries.
  return library;
}

}  // namespace

FileLibrary* FileLibrary::open(const char* path, int32_t baseOffset) { return openWithMode(path, baseOffset, "rb+"); }

FileLibrary* FileLibrary::openReadOnly(const char* path, int32_t baseOffset) {
  return openWithMode(path, baseOffset, "rb");
}

FileLibrary* FileLibrary::create(const char* path, int32_t baseOffset) {
  FileLibrary* library = new FileLibrary{};
  library->baseOffset = baseOffset;
  std::memcpy(library->magic, kLibraryMagic, 8);
  library->entryCount = 0;
  library->file = baseOffset == 0 ? std::fopen(path, "wb+") : files::openRegularStream(path, "rb+", &openProblem);
  if (!library->file) {
    if (baseOffset == 0) openProblem = std::strerror(errno);
    return library;
  }
  bool ok = writeHeader(library) && std::fflush(library->file) == 0;
  // Keep what lies before the base, but drop an older library's chain
  // behind the new header: new entries are appended at the file's end.
  if (ok && baseOffset != 0) ok = ftruncate(fileno(library->file), off_t(baseOffset) + kLibraryHeaderBytes) == 0;
  if (!ok) {
    openProblem = std::strerror(errno);
    std::fclose(library->file);
    library->file = nullptr;
  }
  return library;
}

const char* FileLibrary::openError() { return openProblem.c_str(); }

void FileLibrary::find(const char* name) {
  if (!file) return;
  LibraryEntry entry;
  walkTo(this, name, &entry);
}

void FileLibrary::readWords(void* destination, uint32_t count) {
  if (!file) return;
  std::fread(destination, 1, size_t(count) * 2, file);
}

bool FileLibrary::addFile(const char* path, std::string* why, bool* sourceFault) {
  std::string problem;
  auto refuse = [&](const std::string& text, bool source = true) {
    if (why) *why = text;
    if (sourceFault) *sourceFault = source;
    return false;
  };
  if (!file) return refuse("the library is not open", false);
  if (entryCount == kMaxEntries) return refuse("the library holds 65535 entries", false);
  FILE* source = files::openRegularStream(path, "rb", &problem);
  if (!source) return refuse(problem);
  // The library itself would be copied while it grows.
  struct stat sourceStat;
  if (fstat(fileno(source), &sourceStat) != 0 || sameFile(sourceStat, file)) {
    std::fclose(source);
    return refuse("is the library itself");
  }
  long sourceLength = streamLength(source);
  long libraryLength = streamLength(file);
  long dataOffset = libraryLength + kLibraryEntryBytes - baseOffset;
  // Offsets and sizes are 32-bit in the file; a chain beyond that cannot be read.
  if (sourceLength < 0 || libraryLength < baseOffset + kLibraryHeaderBytes ||
      (unsigned long)dataOffset + (unsigned long)sourceLength > 0xFFFFFFFFul) {
    std::fclose(source);
    return refuse("the library would grow past 4 GiB", false);
  }

  // Record and data go behind the last entry first and the header's count
  // last, each write checked: a failure anywhere cuts the file back to
  // what it was, and the library stays as it was before.
  long recordOffset = libraryLength;
  LibraryEntry entry{};
  std::strncpy(entry.name, path, kLibraryNameBytes - 1);
  entry.name[kLibraryNameBytes - 1] = '\0';
  entry.size = uint32_t(sourceLength);
  entry.dataOffset = uint32_t(recordOffset + kLibraryEntryBytes - baseOffset);
  unsigned char record[kLibraryEntryBytes];
  encodeEntry(entry, record);
  bool ok =
      std::fseek(file, recordOffset, SEEK_SET) == 0 && std::fwrite(record, 1, sizeof record, file) == sizeof record;

  unsigned char buffer[kCopyBytes];
  uint32_t copied = 0;
  while (ok && copied < entry.size && !std::feof(source) && !std::ferror(source)) {
    size_t want = entry.size - copied < sizeof buffer ? entry.size - copied : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, source);
    ok = std::fwrite(buffer, 1, got, file) == got;
    copied += uint32_t(got);
  }
  bool sourceFailed = std::ferror(source) != 0;
  std::fclose(source);
  if (sourceFailed) {
    cutBack(libraryLength, entryCount);
    return refuse(std::strerror(EIO));
  }
  // A source that shrank while being copied: the record must describe the
  // bytes that are really there, or the chain breaks.
  if (ok && copied != entry.size) {
    entry.size = copied;
    encodeEntry(entry, record);
    ok = std::fseek(file, recordOffset, SEEK_SET) == 0 && std::fwrite(record, 1, sizeof record, file) == sizeof record;
  }
  ok = ok && std::fflush(file) == 0;
  if (ok) {
    ++entryCount;
    ok = writeHeader(this) && std::fflush(file) == 0;
    if (!ok) --entryCount;
  }
  if (!ok) {
    int error = errno;
    cutBack(libraryLength, entryCount);
    return refuse(std::strerror(error), false);
  }
  return true;
}

bool FileLibrary::cutBack(long length, uint16_t count) {
  if (!file) return false;
  std::clearerr(file);
  std::fflush(file);
  std::clearerr(file);
  entryCount = count;
  bool ok = ftruncate(fileno(file), off_t(length)) == 0;
  // The header may sit in a buffer that the failed flush kept: it is written
  // again over the bytes that are already there.
  ok = writeHeader(this) && std::fflush(file) == 0 && ok;
  return ok;
}

bool FileLibrary::extractFile(const char* name, std::string* why) {
  if (!file) {
    if (why) *why = "the library is not open";
    return false;
  }
  LibraryEntry entry;
  if (!walkTo(this, name, &entry)) {
    if (why) *why = files::printable(name) + ": no such entry";
    return false;
  }
  return extractEntry(entry, why);
}

bool FileLibrary::extractEntry(const LibraryEntry& entry, std::string* why) {
  const char* name = entry.name;
  std::string shown = files::printable(std::string(name, strnlen(name, kLibraryNameBytes)));
  auto refuse = [&](const std::string& text) {
    if (why) *why = shown + ": " + text;
    return false;
  };
  if (!file) return refuse("the library is not open");
  if (!plainEntryName(name)) return refuse("not a plain file name");
  // An entry named like the library itself would replace it.
  struct stat existing;
  if (stat(name, &existing) == 0 && sameFile(existing, file)) return refuse("is the library itself");
  if (std::fseek(file, long(baseOffset) + long(entry.dataOffset), SEEK_SET) != 0) {
    return refuse(std::strerror(errno));
  }
  files::OutputFile output;
  std::string problem;
  if (!output.begin(name, &problem)) return refuse(problem);
  unsigned char buffer[kCopyBytes];
  uint32_t remaining = entry.size;
  while (remaining > 0) {
    size_t want = remaining < sizeof buffer ? remaining : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, file);
    if (got == 0) break;  // the library ends early
    if (!output.write(buffer, got)) return refuse(output.error());
    remaining -= uint32_t(got);
  }
  // A library that ends early gives what it holds, and says so.
  if (!output.commit(&problem)) return refuse(problem);
  if (remaining > 0) return refuse("the library ends inside the entry's data");
  return true;
}

bool FileLibrary::close() {
  bool ok = true;
  if (file) ok = std::ferror(file) == 0 && std::fclose(file) == 0;
  file = nullptr;
  return ok;
}

bool plainEntryName(const char* name) {
  if (name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

bool FileLibrary::check(LibraryVisitor visit, void* context, LibraryDamage* damage) {
  *damage = LibraryDamage{};
  if (!file) {
    damage->problem = "not open";
    return false;
  }
  long length = streamLength(file);
  long libraryLength = length - baseOffset;
  if (libraryLength < kLibraryHeaderBytes) {
    damage->problem = "the file ends inside the 10-byte header";
    return false;
  }
  if (std::memcmp(magic, kLibraryMagic, 8) != 0) {
    damage->problem = "the header does not start with the library tag";
    return false;
  }
  long offset = kLibraryHeaderBytes;
  for (uint32_t index = 0; index < entryCount; ++index) {
    damage->entryIndex = index;
    damage->offset = offset;
    if (offset == libraryLength) {
      damage->problem = "the chain ends before the entry count is reached";
      return false;
    }
    unsigned char record[kLibraryEntryBytes];
    if (offset + kLibraryEntryBytes > libraryLength || std::fseek(file, baseOffset + offset, SEEK_SET) != 0 ||
        std::fread(record, 1, sizeof record, file) != sizeof record) {
      damage->problem = "the record runs past the end of the file";
      return false;
    }
    LibraryEntry entry;
    decodeEntry(record, &entry);
    if (entry.name[kLibraryNameBytes - 1] != '\0') {
      damage->problem = "the record's name is not terminated";
      return false;
    }
    if (long(entry.dataOffset) != offset + kLibraryEntryBytes) {
      damage->problem = "the data offset does not follow its record";
      return false;
    }
    if (long(entry.dataOffset) + long(entry.size) > libraryLength) {
      damage->problem = "the data runs past the end of the file";
      return false;
    }
    if (visit) visit(entry, offset, context);
    offset = long(entry.dataOffset) + long(entry.size);
  }
  damage->entryIndex = entryCount;
  damage->offset = offset;
  if (offset != libraryLength) {
    damage->problem = "bytes follow the last entry counted in the header";
    return false;
  }
  return true;
}

long streamLength(FILE* stream) {
  if (!stream) return -1;
  std::fflush(stream);
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return -1;
  return long(info.st_size);
}
