// The x86 intrinsics for the units with accelerated paths.
#ifndef TIRN_INTERNAL_X86_INTRINSICS_H
#define TIRN_INTERNAL_X86_INTRINSICS_H

#if defined(__x86_64__)
// GCC 12 takes the undefined pass-through lanes inside the AVX-512
// intrinsics for uninitialised values; the state applies to the header's lines.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#endif
