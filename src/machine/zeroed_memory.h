// Memory of the virtual PC that starts as zeros. Its pages come from the
// kernel untouched, so what the program never uses costs nothing, and a
// clear hands the pages back instead of writing every byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

class ZeroedMemory {
 public:
  ZeroedMemory() = default;
  explicit ZeroedMemory(size_t bytes) { assign(bytes); }
  ~ZeroedMemory();
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  // bytes of zeros; the same size keeps the place.
  void assign(size_t bytes);
  void clear();  // all zeros again
  uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  void release();
  uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // whole pages
};

}  // namespace machine
