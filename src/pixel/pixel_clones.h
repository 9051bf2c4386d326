// The whole-picture loops are built twice, for any x86-64 and for AVX2,
// and the loader picks the one the processor runs (GCC's function clones).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVRO_PIXEL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KAVRO_PIXEL_CLONES
#endif
