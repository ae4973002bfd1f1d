#include "engine/kernel_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/statistics.h"
#include "engine/vector_state.h"
#include "tests/engine/merged_grids.h"

namespace {

using orvel::grid_values;
using orvel::vector_path;

struct density_case {
  orvel::merged_cdf_grid grid;
  std::vector<double> population;
  double h = 0;
};

// A population drawn through the grid's own inverse, as the statistics draw it.
density_case make_case(const reference::grid& g, unsigned seed) {
  auto state = engine_test::fresh_state();
  engine_test::put_grid(*state, g);
  density_case c;
  c.grid = state->merged_cdf;
  std::mt19937 generator(seed);
  for (int j = 0; j < orvel::population_size; ++j) {
    c.population.push_back(orvel::inverse_cdf(*state, generator() * 0x1p-32));
  }
  c.h = (g.k[g.count] - g.k[1]) * 0.125;
  return c;
}

// The stated order: term by term, in draw order.
grid_values stated_density(const density_case& c) {
  grid_values raw{};
  for (int i = 2; i < c.grid.count; ++i) {
    double s = 0;
    for (double x : c.population) s += orvel::kernel_weight(c.h, c.grid.k[i], x) / c.h;
    const double size = static_cast<double>(c.population.size());
    raw[i] = s / size / size;
  }
  return raw;
}

grid_values density_on(vector_path path, const density_case& c) {
  orvel::force_vector_path(path);
  grid_values raw{};
  orvel::raw_density(c.grid, c.population, c.h, raw);
  orvel::force_vector_path(vector_path::automatic);
  return raw;
}

class KernelDensity : public ::testing::Test {
 protected:
  std::vector<density_case> cases() {
    std::vector<density_case> all;
    for (const auto& [name, g] : engine_test::merged_and_odd_grids()) {
      if (g.count < 3) continue;
      all.push_back(make_case(g, 17));
      names.push_back(name);
    }
    return all;
  }
  std::vector<const char*> names;
};

TEST_F(KernelDensity, AgreesWithTheStatedSumsToWellWithinTheirLastDigits) {
  const auto all = cases();
  for (std::size_t n = 0; n < all.size(); ++n) {
    SCOPED_TRACE(names[n]);
    const density_case& c = all[n];
    const grid_values expected = stated_density(c);
    const grid_values found = density_on(vector_path::automatic, c);
    EXPECT_EQ(found[1], 0.0);
    EXPECT_EQ(found[c.grid.count], 0.0);
    for (int i = 2; i < c.grid.count; ++i) {
      EXPECT_NEAR(found[i], expected[i], 1e-13 * expected[i]) << "point " << i;
    }
  }
}

TEST_F(KernelDensity, GivesTheSameBitsOnEveryVectorUnit) {
  if (!orvel::processor_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  const auto all = cases();
  for (std::size_t n = 0; n < all.size(); ++n) {
    SCOPED_TRACE(names[n]);
    const grid_values baseline = density_on(vector_path::baseline, all[n]);
    const grid_values avx2 = density_on(vector_path::avx2, all[n]);
    for (int i = 1; i <= all[n].grid.count; ++i) EXPECT_EQ(baseline[i], avx2[i]) << "point " << i;
  }
}

TEST(KernelDensityCutOff, CountsAMemberExactlyOneBandwidthAwayAndNoneBeyond) {
  // Members placed at k[i] - h, just above it, and just below it, for every interior point.
  const reference::grid g = engine_test::even_grid(41, 0.01, 0.0005);
  density_case c;
  auto state = engine_test::fresh_state();
  engine_test::put_grid(*state, g);
  c.grid = state->merged_cdf;
  c.h = (g.k[41] - g.k[1]) * 0.125;
  for (int i = 2; i < 41; ++i) {
    for (double x : {g.k[i] - c.h, std::nextafter(g.k[i] - c.h, 1.0),
                     std::nextafter(g.k[i] + c.h, 1.0), g.k[i] + c.h}) {
      c.population.push_back(x);
    }
  }
  const grid_values expected = stated_density(c);
  const grid_values found = density_on(vector_path::automatic, c);
  for (int i = 2; i < 41; ++i) EXPECT_NEAR(found[i], expected[i], 1e-13 * expected[i]) << i;
}

}  // namespace
