// libFuzzer target: any bytes through the structural XM check that runs
// before libxmp is given a module.
#include <cstddef>
#include <cstdint>

#include "sound/xm_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xmCompleteOrForeign(data, size);
  return 0;
}
