/*
 * Opens regular files for reading and builds outputs in a scratch file that replaces its target by
 * a rename. An OutputFile goes through begin, then write or stream, then commit; a failure on the
 * way is kept in error_ and makes commit abandon the scratch file. The name of each scratch file
 * also sits in a fixed table shared with registerScratch, which removeScratchFiles walks when a
 * signal ends the program. Functions that can refuse take an optional why string and put the
 * reason there.
 */
#include "files/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace files {

namespace {

// ---- The scratch files a signal handler must remove: fixed storage, so
// the handler neither allocates nor takes a lock.
constexpr int kSlots = 32;
// An entry means something only while its scratchUsed flag is set, so the path is written first
// and the flag after it.
char scratchPaths[kSlots][PATH_MAX];
std::atomic<bool> scratchUsed[kSlots];
std::mutex scratchLock;

constexpr int kHooks = 4;
std::atomic<void (*)()> hooks[kHooks];

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "is a character device, not a regular file";
  if (S_ISBLK(mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISLNK(mode)) return "is a symbolic link";
  return "is not a regular file";
}

void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// "out/a.png" gives "out", "a.png" gives "." and "/a.png" gives "/", so the result can be passed
// to stat and access as it is.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isTerminal(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a device, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool terminal = isatty(fd);
  ::close(fd);
  return terminal;
}

// The target's own checks, shared by checkOutputTarget and begin. Sets
// *terminal when path is a terminal that may be written directly.
bool targetAllowed(const std::string& path, bool terminalAllowed, bool* terminal, bool* exists, std::string* why) {
  *terminal = false;
  *exists = false;
  if (path.empty()) {
    say(why, "no file named");
    return false;
  }
  if (path.back() == '/') {
    say(why, "names a folder, not a file");
    return false;
  }
  struct stat info;
  // lstat looks at a link itself, so even a link to nowhere counts as existing and is later
  // replaced by the rename.
  if (lstat(path.c_str(), &info) == 0) {
    *exists = true;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return true;
    if (terminalAllowed && S_ISCHR(info.st_mode) && isTerminal(path)) {
      *terminal = true;
      return true;
    }
    say(why, kindOf(info.st_mode));
    return false;
  }
  // A missing target is fine, since it is about to be created. A missing folder also gives ENOENT
  // here and is reported by folderWritable.
  if (errno != ENOENT) {
    say(why, std::strerror(errno));
    return false;
  }
  return true;
}

bool folderWritable(const std::string& path, std::string* why) {
  std::string folder = folderOf(path);
  struct stat info;
  if (stat(folder.c_str(), &info) != 0) {
    say(why, "the folder " + folder + " " + (errno == ENOENT ? "does not exist" : std::strerror(errno)));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    say(why, folder + " is not a folder");
    return false;
  }
  // Creating and renaming entries takes both write and search permission on the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    say(why, "the folder " + folder + " cannot be written: " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int openRegular(const char* path, int flags, std::string* why) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; it is refused below.
  int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Building the message may change errno, so it is saved here and put back for the caller.
    int error = errno;
    // A directory opened for writing fails with EISDIR already; for reading
    // it opens, and is refused below with the same words.
    say(why, std::strerror(error));
    errno = error;
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    say(why, kindOf(info.st_mode));
    ::close(fd);
    errno = error;
    return -1;
  }
  // A regular file never blocks; reads from here on are ordinary.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::FILE* openRegularStream(const char* path, const char* mode, std::string* why) {
  // "rb+" opens for reading and writing, "rb" for reading only; the descriptor has to allow what
  // fdopen is then asked for.
  bool update = std::strchr(mode, '+') != nullptr;
  int fd = openRegular(path, update ? O_RDWR : O_RDONLY, why);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, mode);
  if (!stream) {
    int error = errno;
    say(why, std::strerror(error));
    ::close(fd);
    errno = error;
  }
  return stream;
}

bool checkOutputTarget(const std::string& path, bool terminalAllowed, std::string* why) {
  bool terminal = false, exists = false;
  if (!targetAllowed(path, terminalAllowed, &terminal, &exists, why)) return false;
  return terminal || folderWritable(path, why);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::begin(const std::string& path, std::string* why, bool terminalAllowed) {
  // An object can be used again: an output still under construction is dropped, with its scratch
  // file, before the new one starts.
  abandon();
  path_ = path;
  error_.clear();
  bool terminal = false;
  if (!targetAllowed(path, terminalAllowed, &terminal, &replacing_, why)) return false;
  if (terminal) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) say(why, std::strerror(errno));
    return fd_ >= 0;
  }
  std::string folder = folderOf(path);
  // "out/a.png" becomes "out/.a.png.XXXXXX" and "/a.png" becomes "/.a.png.XXXXXX". Staying in the
  // target's folder keeps the rename within one file system, where it is atomic.
  std::string pattern = (folder == "/" ? "" : folder) + "/." + baseOf(path) + ".XXXXXX";
  if (pattern.size() >= PATH_MAX) {
    say(why, std::strerror(ENAMETOOLONG));
    return false;
  }
  {
    // The slot is taken before the file exists, so a signal in between
    // finds the name already there.
    std::lock_guard<std::mutex> guard(scratchLock);
    for (int i = 0; i < kSlots && slot_ < 0; ++i)
      if (!scratchUsed[i].load()) slot_ = i;
    if (slot_ < 0) {
      say(why, "too many files open for writing");
      return false;
    }
    std::memcpy(scratchPaths[slot_], pattern.c_str(), pattern.size() + 1);
  }
  // mkstemp fills in the name in place and creates the file with O_EXCL.
  scratchUsed[slot_].store(true);
  fd_ = mkostemp(scratchPaths[slot_], O_CLOEXEC);
  if (fd_ < 0) {
    int error = errno;
    scratchUsed[slot_].store(false);
    slot_ = -1;
    // folderWritable gives the more exact reason when the folder is at fault; the error of the
    // creation itself is told only when the folder looks fine.
    if (folderWritable(path, why)) say(why, "cannot create a file in " + folder + ": " + std::strerror(error));
    return false;
  }
  scratch_ = scratchPaths[slot_];
  // mkstemp makes the file private; an output gets the usual mode.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old value goes straight back. A mask of 022
  // gives the file mode 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

void OutputFile::fail(const std::string& why) {
  // The first error is kept, as later ones tend to follow from it.
  if (error_.empty()) error_ = why;
}

bool OutputFile::write(const void* data, size_t size) {
  if (fd_ < 0 || failed()) return false;
  // The stream's descriptor is a duplicate that shares the file offset, so bytes still buffered
  // there must go out first to keep the order.
  if (stream_) std::fflush(stream_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd_, p, size);
    if (written < 0 && errno == EINTR) continue;
    // Zero bytes written counts as an error too, or the loop could run forever. A short write just
    // continues: 4 of 10 bytes leaves 6 to go.
    if (written <= 0) {
      fail(written < 0 ? std::strerror(errno) : "nothing could be written");
      return false;
    }
    p += written;
    size -= size_t(written);
  }
  return true;
}

std::FILE* OutputFile::stream() {
  if (!stream_ && fd_ >= 0) {
    // The stream gets its own descriptor, so commit can fclose it and still sync and close fd_.
    int copy = dup(fd_);
    stream_ = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (!stream_) {
      if (copy >= 0) ::close(copy);
      fail(std::strerror(errno));
    }
  }
  return stream_;
}

bool OutputFile::commit(std::string* why) {
  if (fd_ < 0) {
    say(why, error_.empty() ? "not open" : error_);
    return false;
  }
  // The stream is closed before the sync and the rename, because fclose is what pushes its last
  // buffered bytes into the file.
  if (stream_) {
    bool bad = std::ferror(stream_) != 0;
    int error = errno;
    if (std::fclose(stream_) != 0 || bad) fail(std::strerror(bad ? error : errno));
    stream_ = nullptr;
  }
  // Replacing a file the user had: its new contents must be on the disk
  // before the name moves, or a crash could leave neither.
  if (!failed() && !scratch_.empty() && replacing_ && fsync(fd_) != 0) fail(std::strerror(errno));
  if (::close(fd_) != 0) fail(std::strerror(errno));
  // Cleared even when close failed, so that abandon does not close the same number again.
  fd_ = -1;
  // A terminal target has no scratch name, so it skips both the sync and the rename.
  if (!failed() && !scratch_.empty() && std::rename(scratch_.c_str(), path_.c_str()) != 0) {
    fail(std::strerror(errno));
  }
  if (failed()) {
    say(why, error_);
    abandon();
    return false;
  }
  // The slot is freed only after the rename. A signal in between tries to unlink a name that has
  // already moved, which does no harm to the target.
  if (slot_ >= 0) scratchUsed[slot_].store(false);
  slot_ = -1;
  scratch_.clear();
  return true;
}

void OutputFile::abandon() {
  if (stream_) std::fclose(stream_);
  stream_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The file is removed before its slot is freed, so a signal in between still finds the name.
  // With nothing open, each step here is skipped or has no effect, which lets the destructor run
  // after a commit.
  if (!scratch_.empty()) unlink(scratch_.c_str());
  scratch_.clear();
  if (slot_ >= 0) scratchUsed[slot_].store(false);
  slot_ = -1;
}

int registerScratch(const std::string& path) {
  // A path that does not fit with its closing zero is refused with -1, the same answer as for a
  // full table.
  if (path.size() >= PATH_MAX) return -1;
  std::lock_guard<std::mutex> guard(scratchLock);
  for (int i = 0; i < kSlots; ++i) {
    if (scratchUsed[i].load()) continue;
    std::memcpy(scratchPaths[i], path.c_str(), path.size() + 1);
    scratchUsed[i].store(true);
    return i;
  }
  return -1;
}

void forgetScratch(int slot) {
  // The range check lets a caller hand back the -1 of a failed registration.
  if (slot >= 0 && slot < kSlots) scratchUsed[slot].store(false);
}

void atFatalSignal(void (*hook)()) {
  for (auto& slot : hooks) {
    // Reset on each turn, because a failed exchange overwrites it with the hook it found. A hook
    // already in the table is not added twice, and a new one is dropped when all four places are
    // taken.
    void (*empty)() = nullptr;
    if (slot.load() == hook || slot.compare_exchange_strong(empty, hook)) return;
  }
}

void removeScratchFiles() {
  for (auto& slot : hooks)
    if (void (*hook)() = slot.load()) hook();
  for (int i = 0; i < kSlots; ++i) {
    if (scratchUsed[i].load()) {
      scratchUsed[i].store(false);
      unlink(scratchPaths[i]);
    }
  }
}

std::string printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The backslash is doubled so that an escape cannot be confused with the same characters in a
    // name. Byte 0x1B comes out as \x1b; c is unsigned, so bytes from 0x80 up still index kHex
    // within 0 to 15.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// The path with its folder resolved; the name as given.
std::string resolvedOutputPath(const std::string& path) {
  char folder[PATH_MAX];
  // When the folder cannot be resolved the path stays as given, and two such paths match only if
  // spelled alike.
  if (!realpath(folderOf(path).c_str(), folder)) return path;
  std::string resolved = folder;
  return (resolved == "/" ? "" : resolved) + "/" + baseOf(path);
}

}  // namespace

bool sameOutputFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  bool firstThere = stat(a.c_str(), &first) == 0, secondThere = stat(b.c_str(), &second) == 0;
  if (firstThere && secondThere) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  // One that exists and one that does not cannot be the same file. stat follows links, so a link
  // to nowhere counts as missing here.
  if (firstThere != secondThere) return false;
  return resolvedOutputPath(a) == resolvedOutputPath(b);
}

}  // namespace files
