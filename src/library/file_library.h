// The file library: one archive of named assets, read as a chain of
// record, data, record, data. All integers little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr char kLibraryMagic[8] = {'K', 'e', 's', 'T', 'W', 'R', 'n', 0x1A};
constexpr int kLibraryHeaderBytes = 10;
constexpr int kLibraryEntryBytes = 21;
constexpr int kLibraryNameBytes = 13;

// The 21-byte record in front of each entry's data.
struct LibraryEntry {
  char name[kLibraryNameBytes];  // at most 12 characters, zero padded
  uint32_t size;                 // data bytes
  uint32_t dataOffset;           // from the library base; record offset + 21
};

// Where a checked walk found the chain broken (offset from the base).
struct LibraryDamage {
  uint32_t entryIndex;  // the entry at which the walk stopped
  long offset;          // where its record should begin
  const char* problem;  // null when the library is whole
};

// Called by FileLibrary::check for each whole entry, in file order.
using LibraryVisitor = void (*)(const LibraryEntry& entry, long recordOffset, void* context);

struct FileLibrary {
  char magic[8];
  uint16_t entryCount;
  int32_t baseOffset;
  FILE* file;  // null when opening failed

  // Opens an existing library for reading and updating ("rb+") and reads
  // its header. Never null; test file before anything else. Only a regular
  // file is opened (a FIFO would make the reader wait forever).
  static FileLibrary* open(const char* path, int32_t baseOffset);
  // The same for tools that only read ("rb"): a library that may not be
  // written, such as an installed one, can still be listed and unpacked.
  static FileLibrary* openReadOnly(const char* path, int32_t baseOffset);
  // Starts a new, empty library ("wb+" at base 0, "rb+" otherwise).
  static FileLibrary* create(const char* path, int32_t baseOffset);
  // Why the last open, openReadOnly or create left file null, in words.
  static const char* openError();

  // Positions the stream at the data of the first entry called name; when
  // none matches, at the end of the library.
  void find(const char* name);
  // Reads count 16-bit words from the current position.
  void readWords(void* destination, uint32_t count);
  // Appends the file at path (relative to the current directory) as a new
  // entry named after the first 12 characters of path as given. A source
  // that cannot be read or is not a regular file, the library itself, a
  // 65,536th entry, or any failed write leaves the library unchanged and
  // returns false with the reason in *why; *sourceFault tells whether it
  // lies with the source or with the library.
  bool addFile(const char* path, std::string* why = nullptr, bool* sourceFault = nullptr);
  // Writes the first entry called name into a file of that name in the
  // current directory; false with *why when there is none or it failed.
  bool extractFile(const char* name, std::string* why = nullptr);
  // Writes one entry, as found by check, into a file of its name in the
  // current directory: a fresh file renamed into place, so a link planted
  // under that name is replaced, never written through. Names that are
  // not plain file names (empty, ".", "..", with '/' or '\\', or a byte
  // outside printable ASCII) are refused, as is the library's own file.
  bool extractEntry(const LibraryEntry& entry, std::string* why = nullptr);
  // Cuts the file back to length bytes and writes count into the header:
  // undoes the addFile calls made since the length and count were taken.
  bool cutBack(long length, uint16_t count);
  // Walks the whole chain and checks that every record and its data lie
  // inside the file and that the count matches the chain; false with the
  // place and the kind of break when they do not. For tools, not the show.
  bool check(LibraryVisitor visit, void* context, LibraryDamage* damage);
  // Closes the stream; the owner then deletes the object. False when the
  // last buffered writes or the close failed.
  bool close();
};

// Whether an entry name can be a file name in the current directory.
bool plainEntryName(const char* name);

// Flushes the stream and returns the length of the file under it; the
// position is unchanged.
long streamLength(FILE* stream);
