// Which vector instructions the pair test's loops use: those this build has (none with
// ENGINE_DISABLE_SIMD) and this processor runs. Only the narrow phase's files
// and their tests include it.
#pragma once

// ENGINE_DISABLE_SIMD builds the plain C++ path only; it must give the same bits.
#if !defined(ENGINE_DISABLE_SIMD) && defined(__SSE2__)
#define NARROW_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
// Wider loops compiled for AVX2 beside the baseline code, chosen at run time.
#define NARROW_AVX2 1
#endif
#endif

#if defined(NARROW_SSE2)
#include <emmintrin.h>
#endif
#if defined(NARROW_AVX2)
#include <immintrin.h>
#endif

namespace narrow {

enum class Simd : int { kScalar, kSse2, kAvx2 };

// The widest kind this build has and this processor runs.
inline Simd simdInUse() {
#if defined(NARROW_AVX2)
  static const Simd level = __builtin_cpu_supports("avx2") ? Simd::kAvx2 : Simd::kSse2;
  return level;
#elif defined(NARROW_SSE2)
  return Simd::kSse2;
#else
  return Simd::kScalar;
#endif
}

// Whether the loops of that kind are built and runnable here (for tests comparing them).
inline bool simdAvailable(Simd kind) { return kind <= simdInUse(); }

}  // namespace narrow
