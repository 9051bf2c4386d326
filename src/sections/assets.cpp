/*
 * Copies one named picture from the open library into the caller's buffer.
 */
#include "sections/assets.h"

#include "show/show.h"

void loadAsset(const char* name, uint16_t* destination, uint32_t words) {
  if (library == nullptr || library->file == nullptr) return;
  library->find(name);
  library->readWords(destination, words);
}
