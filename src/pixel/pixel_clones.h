// The whole-picture loops are built three times, for any x86-64, for AVX2
// and for AVX-512 (x86-64-v4), and the loader picks the best one the
// processor runs (GCC's function clones).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVRO_PIXEL_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KAVRO_PIXEL_CLONES
#endif
