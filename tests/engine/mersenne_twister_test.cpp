#include "engine/mersenne_twister.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Mt19937Blocks, DrawsTheSequenceOfStdMt19937InBlocksOfAnySize) {
  for (std::uint32_t seed : {0u, 1u, 5489u, 20240611u, 4294967295u}) {
    SCOPED_TRACE(seed);
    std::mt19937 expected(seed);
    orvel::mt19937_blocks blocks(seed);
    // Block sizes that end inside, at and across the 624-word state.
    for (std::size_t size : {1u, 623u, 624u, 625u, 10000u, 3u}) {
      std::vector<std::uint32_t> drawn(size);
      blocks.generate(drawn);
      for (std::size_t i = 0; i < size; ++i) {
        ASSERT_EQ(drawn[i], static_cast<std::uint32_t>(expected()))
            << "block " << size << ", " << i;
      }
    }
  }
}

}  // namespace
