#include "engine/cdf_inverse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/errors.h"
#include "engine/statistics.h"
#include "tests/engine/merged_grids.h"

namespace {

// Draws at both sides of every bucket boundary, at the ends of the range and at random.
std::vector<std::uint32_t> draws() {
  std::vector<std::uint32_t> u{0, 1, 0xffffffffu, 0x80000000u};
  for (std::uint32_t b = 1; b < 1024; ++b) {
    u.push_back(b << 22);
    u.push_back((b << 22) - 1);
  }
  std::mt19937 generator(5);
  for (int i = 0; i < 20000; ++i) u.push_back(static_cast<std::uint32_t>(generator()));
  return u;
}

TEST(CdfInverse, GivesInverseCdfBitForBitForEveryDraw) {
  const auto all = draws();
  for (const auto& [name, g] : engine_test::merged_and_odd_grids()) {
    SCOPED_TRACE(name);
    auto state = engine_test::fresh_state();
    engine_test::put_grid(*state, g);
    // Draws that land exactly on the grid's CDF values, where the walk chooses between steps.
    auto on_grid = all;
    for (int i = 1; i <= g.count; ++i) {
      const double scaled = g.p[i] * 4294967296.0;
      if (scaled >= 0 && scaled < 4294967296.0 && scaled == std::floor(scaled)) {
        on_grid.push_back(static_cast<std::uint32_t>(scaled));
      }
    }
    const orvel::cdf_inverse inverse(*state);
    int differing = 0;
    for (std::uint32_t u : on_grid) {
      const double y = u * 0x1p-32;
      if (inverse.of_draw(u) != orvel::inverse_cdf(*state, y)) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
}

TEST(CdfInverse, RaisesWhereInverseCdfRaises) {
  // A rising step of zero width: its slope divides by zero.
  auto state = engine_test::fresh_state();
  engine_test::put_grid(*state, engine_test::grid_from({0.01, 0.02, 0.02, 0.03}, {0, 0.2, 0.6, 1}));
  const orvel::cdf_inverse inverse(*state);
  EXPECT_NO_THROW(inverse.of_draw(0x10000000u));                        // 0.0625, on the first step
  EXPECT_THROW(inverse.of_draw(0x60000000u), orvel::arithmetic_error);  // 0.375, on the second
  EXPECT_THROW(orvel::inverse_cdf(*state, 0.375), orvel::arithmetic_error);
}

}  // namespace
