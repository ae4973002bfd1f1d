#include "engine/vector_state.h"

#include <immintrin.h>
// The C library's header is written for C; clang's C++ knows _Bool only as bool.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif

namespace orvel {

namespace {

__attribute__((target("avx"))) void zero_upper() {
  _mm256_zeroupper();
}

}  // namespace

bool processor_has_avx() {
  return CPU_FEATURE_ACTIVE(AVX);
}

bool processor_has_avx2() {
  return CPU_FEATURE_ACTIVE(AVX2);
}

void clear_upper_vector_state() {
  static const bool has_avx = processor_has_avx();
  if (has_avx) zero_upper();
}

}  // namespace orvel
