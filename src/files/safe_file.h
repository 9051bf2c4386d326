// Files the program and its tools read and write, handled so that nothing
// the user owns is lost: inputs must be regular files (a FIFO or a device
// never makes a tool wait), and every output is written under a fresh
// scratch name beside its target and renamed over it only when complete.
// A failed or interrupted output leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace files {

// ---- Inputs.

// Opens path with flags (O_RDONLY or O_RDWR, more flags allowed) without
// waiting on a FIFO, and accepts only a regular file. -1 when refused, with
// errno set and *why (when given) saying why in a few words, such as
// "is a FIFO, not a regular file" or "Permission denied".
int openRegular(const char* path, int flags, std::string* why);
// The same as a stream: mode "rb" or "rb+".
std::FILE* openRegularStream(const char* path, const char* mode, std::string* why);

// ---- Outputs.

// Whether path can be written as an output, checked before any work: its
// folder exists and is writable, and path is missing, a regular file, a
// link (replaced, never followed) or, when terminalAllowed, a terminal.
bool checkOutputTarget(const std::string& path, bool terminalAllowed, std::string* why);

// Whether two output paths name the same file: the same device and inode
// where the file exists (through links of either kind), the same resolved
// folder and name where it does not.
bool sameOutputFile(const std::string& a, const std::string& b);

// An output under construction. begin() creates the scratch file (O_EXCL,
// in the target's folder); write() or stream() fill it; commit() flushes,
// closes and renames it over the target. An OutputFile that is destroyed
// or abandoned before commit() removes its scratch file, and so does a
// terminating signal (removeScratchFiles). A terminal target, when
// allowed, is written directly.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool begin(const std::string& path, std::string* why, bool terminalAllowed = false);
  // Writes all of data in one write() where the system allows, so a killed
  // run leaves only whole pieces. False (and failed()) on the first error;
  // later writes are skipped.
  bool write(const void* data, size_t size);
  // A stream over the scratch file, for writers that need one (libpng);
  // commit() checks and closes it.
  std::FILE* stream();
  // Closes and renames into place; false with *why when anything failed,
  // and then the target is untouched and the scratch file removed.
  bool commit(std::string* why);
  void abandon();

  bool open() const { return fd_ >= 0; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // Where the data goes until commit(): the scratch file, or the terminal.
  const std::string& scratchPath() const { return scratch_.empty() ? path_ : scratch_; }

 private:
  void fail(const std::string& why);
  std::string path_, scratch_, error_;
  int fd_ = -1;
  int slot_ = -1;
  bool replacing_ = false;
  std::FILE* stream_ = nullptr;
};

// A scratch file made by other means (an encoder's temporary), to be
// removed by removeScratchFiles. Returns a slot for forgetScratch, or -1
// when the table is full.
int registerScratch(const std::string& path);
void forgetScratch(int slot);

// Run by removeScratchFiles before anything is removed, for instance to
// stop a child that still writes into a scratch file. At most a few; each
// must be async-signal-safe.
void atFatalSignal(void (*hook)());

// Removes every scratch file still registered. Async-signal-safe: called
// from the handlers of terminating signals.
void removeScratchFiles();

// A path for messages: control characters and other bytes outside printable
// ASCII shown as \xNN, so a hostile name cannot move the cursor or forge a
// line.
std::string printable(const std::string& text);

}  // namespace files
