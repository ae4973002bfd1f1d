#include "engine/mersenne_twister.h"

#include <algorithm>

// GCC vectorises these loops at -O2 only when asked; clang does anyway.
#if defined(__GNUC__) && !defined(__clang__)
#define ORVEL_VECTORISE __attribute__((optimize("tree-vectorize")))
#else
#define ORVEL_VECTORISE
#endif

namespace orvel {

namespace {

constexpr int shift = 397;
constexpr std::uint32_t matrix = 0x9908b0dfu;
constexpr std::uint32_t upper_bit = 0x80000000u;
constexpr std::uint32_t lower_bits = 0x7fffffffu;

std::uint32_t twisted(std::uint32_t word, std::uint32_t next, std::uint32_t far) {
  const std::uint32_t y = (word & upper_bit) | (next & lower_bits);
  return far ^ (y >> 1) ^ ((y & 1u) * matrix);
}

std::uint32_t tempered(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

mt19937_blocks::mt19937_blocks(std::uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < state_size; ++i) {
    state_[i] =
        1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
}

// Each loop reads only words that are at least a vector's width away from the ones it writes, so
// it runs several words at a time.
ORVEL_VECTORISE void mt19937_blocks::twist() {
  std::uint32_t* mt = state_.data();
  constexpr int first_part = state_size - shift;
  for (int i = 0; i < first_part; ++i) mt[i] = twisted(mt[i], mt[i + 1], mt[i + shift]);
  for (int i = first_part; i < state_size - 1; ++i) {
    mt[i] = twisted(mt[i], mt[i + 1], mt[i - first_part]);
  }
  mt[state_size - 1] = twisted(mt[state_size - 1], mt[0], mt[shift - 1]);
  next_ = 0;
}

ORVEL_VECTORISE void mt19937_blocks::generate(std::span<std::uint32_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (next_ == state_size) twist();
    const std::size_t n = std::min<std::size_t>(out.size() - done, state_size - next_);
    const std::uint32_t* from = state_.data() + next_;
    std::uint32_t* to = out.data() + done;
    for (std::size_t i = 0; i < n; ++i) to[i] = tempered(from[i]);
    next_ += static_cast<int>(n);
    done += n;
  }
}

}  // namespace orvel
