/*
 * Keeps one zero-filled block, in whole mapped pages or, under Emscripten, from calloc. A change
 * of size drops the old block before taking a new one, while a request for the same size only
 * zeros the block in place. A null bytes_ with both sizes at 0 is the empty state, which release
 * and clear accept and leave as it is.
 */
#include "machine/zeroed_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace machine {

namespace {

#ifndef __EMSCRIPTEN__
size_t pageBytes() {
  static const size_t page = [] {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? size_t(size) : size_t(4096);
  }();
  return page;
}
#endif

}  // namespace

ZeroedMemory::~ZeroedMemory() { release(); }

void ZeroedMemory::release() {
  if (!bytes_) return;
#ifdef __EMSCRIPTEN__
  std::free(bytes_);
#else
  munmap(bytes_, mapped_);
#endif
  bytes_ = nullptr;
  size_ = mapped_ = 0;
}

void ZeroedMemory::assign(size_t bytes) {
  if (bytes == size_) {
    clear();
    return;
  }
  release();
  if (bytes == 0) return;
#ifdef __EMSCRIPTEN__
  // The page's memory has no pages to hand back: plain zeros.
  void* place = std::calloc(bytes, 1);
  if (!place) throw std::bad_alloc();
  mapped_ = bytes;
#else
  size_t page = pageBytes();
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192.
  mapped_ = (bytes + page - 1) / page * page;
  void* place = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (place == MAP_FAILED) {
    mapped_ = 0;
    throw std::bad_alloc();
  }
#endif
  bytes_ = static_cast<uint8_t*>(place);
  size_ = bytes;
}

void ZeroedMemory::clear() {
  if (!bytes_) return;
#ifdef __EMSCRIPTEN__
  std::memset(bytes_, 0, size_);
#else
  // A private anonymous mapping reads as zeros again after this.
  if (madvise(bytes_, mapped_, MADV_DONTNEED) != 0) std::memset(bytes_, 0, size_);
#endif
}

}  // namespace machine
