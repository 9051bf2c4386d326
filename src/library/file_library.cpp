// The file library: reader, checked walk and maintenance routines.
#include "library/file_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int kCopyBytes = 1024;
constexpr uint16_t kMaxEntries = 65535;

uint32_t readLe32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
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

void writeHeader(FileLibrary* library) {
  unsigned char header[kLibraryHeaderBytes];
  std::memcpy(header, library->magic, 8);
  header[8] = static_cast<unsigned char>(library->entryCount);
  header[9] = static_cast<unsigned char>(library->entryCount >> 8);
  std::fseek(library->file, library->baseOffset, SEEK_SET);
  std::fwrite(header, 1, sizeof header, library->file);
}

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

// Names come from the file and choose where the output goes: only a plain
// name in the current directory is written.
bool safeOutputName(const char* name) {
  if (name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

bool sameFile(const struct stat& info, FILE* stream) {
  struct stat other;
  return fstat(fileno(stream), &other) == 0 && info.st_dev == other.st_dev &&
         info.st_ino == other.st_ino;
}

}  // namespace

namespace {

FileLibrary* openWithMode(const char* path, int32_t baseOffset, const char* mode) {
  FileLibrary* library = new FileLibrary{};
  library->baseOffset = baseOffset;
  library->file = std::fopen(path, mode);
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

FileLibrary* FileLibrary::open(const char* path, int32_t baseOffset) {
  return openWithMode(path, baseOffset, "rb+");
}

FileLibrary* FileLibrary::openReadOnly(const char* path, int32_t baseOffset) {
  return openWithMode(path, baseOffset, "rb");
}

FileLibrary* FileLibrary::create(const char* path, int32_t baseOffset) {
  FileLibrary* library = new FileLibrary{};
  library->baseOffset = baseOffset;
  std::memcpy(library->magic, kLibraryMagic, 8);
  library->entryCount = 0;
  library->file = std::fopen(path, baseOffset == 0 ? "wb+" : "rb+");
  if (!library->file) return library;
  writeHeader(library);
  if (baseOffset != 0) {
    // Keep what lies before the base, but drop an older library's chain
    // behind the new header: new entries are appended at the file's end.
    std::fflush(library->file);
    if (ftruncate(fileno(library->file), off_t(baseOffset) + kLibraryHeaderBytes) != 0) {
      std::fclose(library->file);
      library->file = nullptr;
    }
  }
  return library;
}

void FileLibrary::find(const char* name) {
  if (!file) return;
  LibraryEntry entry;
  walkTo(this, name, &entry);
}

void FileLibrary::readWords(void* destination, uint32_t count) {
  if (!file) return;
  std::fread(destination, 1, size_t(count) * 2, file);
}

void FileLibrary::addFile(const char* path) {
  if (!file || entryCount == kMaxEntries) return;
  FILE* source = std::fopen(path, "rb");
  if (!source) return;
  // Only a regular file has a length that matches what can be read from
  // it; the library itself would be copied while it grows.
  struct stat sourceStat;
  if (fstat(fileno(source), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode) ||
      sameFile(sourceStat, file)) {
    std::fclose(source);
    return;
  }
  long sourceLength = streamLength(source);
  long libraryLength = streamLength(file);
  long dataOffset = libraryLength + kLibraryEntryBytes - baseOffset;
  // Offsets and sizes are 32-bit in the file; a chain beyond that cannot be read.
  if (sourceLength < 0 || libraryLength < baseOffset + kLibraryHeaderBytes ||
      (unsigned long)dataOffset + (unsigned long)sourceLength > 0xFFFFFFFFul) {
    std::fclose(source);
    return;
  }

  ++entryCount;
  writeHeader(this);
  long recordOffset = streamLength(file);
  std::fseek(file, recordOffset, SEEK_SET);

  LibraryEntry entry{};
  std::strncpy(entry.name, path, kLibraryNameBytes - 1);
  entry.name[kLibraryNameBytes - 1] = '\0';
  entry.size = uint32_t(sourceLength);
  entry.dataOffset = uint32_t(recordOffset + kLibraryEntryBytes - baseOffset);
  unsigned char record[kLibraryEntryBytes];
  encodeEntry(entry, record);
  std::fwrite(record, 1, sizeof record, file);

  unsigned char buffer[kCopyBytes];
  uint32_t copied = 0;
  while (copied < entry.size && !std::feof(source) && !std::ferror(source)) {
    size_t want = entry.size - copied < sizeof buffer ? entry.size - copied : sizeof buffer;
    size_t got = std::fread(buffer, 1, want, source);
    std::fwrite(buffer, 1, got, file);
    copied += uint32_t(got);
  }
  std::fclose(source);
  // A source that changed or failed while being copied: the record must
  // describe the bytes that are really there, or the chain breaks.
  if (copied != entry.size) {
    entry.size = copied;
    encodeEntry(entry, record);
    std::fseek(file, recordOffset, SEEK_SET);
    std::fwrite(record, 1, sizeof record, file);
  }
  std::fflush(file);
}

void FileLibrary::extractFile(const char* name) {
  if (!file || !safeOutputName(name)) return;
  LibraryEntry entry;
  if (!walkTo(this, name, &entry)) return;
  // An entry named like the library itself would truncate it before the copy.
  struct stat existing;
  if (stat(name, &existing) == 0 && sameFile(existing, file)) return;
  // No following of a link planted under the entry's name.
  int descriptor = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (descriptor < 0) return;
  FILE* output = fdopen(descriptor, "wb");
  if (!output) {
    ::close(descriptor);
    return;
  }
  unsigned char buffer[kCopyBytes];
  uint32_t remaining = entry.size;
  while (remaining > 0) {
    size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got == 0) break;  // the library ends early
    size_t take = got < remaining ? got : remaining;
    std::fwrite(buffer, 1, take, output);
    remaining -= uint32_t(take);
  }
  std::fclose(output);
}

void FileLibrary::close() {
  if (file) std::fclose(file);
  file = nullptr;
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
    if (offset + kLibraryEntryBytes > libraryLength ||
        std::fseek(file, baseOffset + offset, SEEK_SET) != 0 ||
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
