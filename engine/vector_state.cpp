#include "engine/vector_state.h"

#include <immintrin.h>

namespace orvel {

namespace {

__attribute__((target("avx"))) void zero_upper() {
  _mm256_zeroupper();
}

const bool has_avx = __builtin_cpu_supports("avx");

}  // namespace

void clear_upper_vector_state() {
  if (has_avx) zero_upper();
}

}  // namespace orvel
