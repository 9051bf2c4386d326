// Stand-in until the file library lands.
#include "library/file_library.h"

FileLibrary* FileLibrary::open(const char*, int32_t) { return new FileLibrary{}; }
FileLibrary* FileLibrary::create(const char*, int32_t) { return new FileLibrary{}; }
void FileLibrary::find(const char*) {}
void FileLibrary::readWords(void*, uint32_t) {}
void FileLibrary::addFile(const char*) {}
void FileLibrary::extractFile(const char*) {}
void FileLibrary::close() {}
long streamLength(FILE*) { return 0; }
