// The 32-bit Mersenne Twister MT19937 with its standard seeding, drawing its numbers in blocks:
// the same sequence as std::mt19937, in a form the compiler can run several words at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvel {

class mt19937_blocks {
 public:
  explicit mt19937_blocks(std::uint32_t seed);

  // The next out.size() numbers of the sequence.
  void generate(std::span<std::uint32_t> out);

 private:
  static constexpr int state_size = 624;
  void twist();

  std::array<std::uint32_t, state_size> state_;
  int next_ = state_size;
};

}  // namespace orvel
