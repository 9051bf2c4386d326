// A structural check of XM files before libxmp sees them.
#pragma once

#include <cstddef>
#include <cstdint>

// False when the bytes are an XM module ("Extended Module: ") whose headers
// promise more pattern, instrument or sample data than the bytes hold.
// Anything else (a complete XM, another format) is left to libxmp.
bool xmCompleteOrForeign(const uint8_t* bytes, size_t size);
