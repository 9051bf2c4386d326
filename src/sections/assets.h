// Reading a section's pictures from the open file library.
#pragma once

#include <cstdint>

// Finds name and reads words 16-bit words into destination. A name the
// library lacks leaves the buffer as it was; so does a library that is not
// open.
void loadAsset(const char* name, uint16_t* destination, uint32_t words);

// Pattern rows are laid out for 64-row patterns; a longer pattern's rows
// count as its row 63, so every level and position stays in range.
inline uint32_t patternRow(uint32_t row) { return row > 63 ? 63 : row; }
