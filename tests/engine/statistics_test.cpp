#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/statistics.h"
#include "tests/engine/merged_grids.h"
#include "tests/engine/reference_engine.h"
#include "tests/engine/table_files.h"

namespace {

using engine_test::fresh_state;
using engine_test::grid_from;
using engine_test::merged_grids;
using engine_test::put_grid;

TEST(InverseCdf, FollowsTheFirstRisingStepThatContainsTheProbability) {
  const std::vector<double> k5{0.01, 0.02, 0.03, 0.04, 0.05};
  const struct {
    const char* name;
    std::vector<double> k;
    std::vector<double> p;
    double y;
    double expected;  // to rounding
  } cases[] = {
      {"0 on a CDF starting with two zeros gives k[2]",
       {0.01, 0.02, 0.03, 0.04, 0.05, 0.06},
       {0, 0, 0.2, 0.5, 0.8, 1},
       0.0,
       0.02},
      {"0 on a CDF starting with a flat run gives the K where the run ends",
       {0.01, 0.02, 0.03, 0.04, 0.05, 0.06},
       {0, 0, 0, 0, 0.4, 1},
       0.0,
       0.04},
      {"a grid value between rising steps gives its grid K", k5, {0, 0.2, 0.5, 0.8, 1}, 0.5, 0.03},
      {"0 on a rising first step gives k[1]", k5, {0, 0.2, 0.5, 0.8, 1}, 0.0, 0.01},
      {"1 on a rising last step gives k[count]", k5, {0, 0.2, 0.5, 0.8, 1}, 1.0, 0.05},
      {"a value inside a step is interpolated", k5, {0, 0.2, 0.5, 0.8, 1}, 0.35, 0.025},
      {"the level of a flat run in the middle gives the K where the run starts",
       {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07},
       {0, 0.3, 0.5, 0.5, 0.5, 0.7, 1},
       0.5,
       0.03},
      {"1 on a CDF ending in a flat run gives the K where the run starts",
       k5,
       {0, 0.5, 1, 1, 1},
       1.0,
       0.03},
      {"a rise below machine_epsilon counts as flat", k5, {0, 5e-16, 0.5, 0.8, 1}, 0.0, 0.01},
      {"a CDF flat throughout gives the last flat step's K",
       k5,
       {0.4, 0.4, 0.4, 0.4, 0.4},
       0.4,
       0.04},
      {"below p[1] gives k[1]", k5, {0.1, 0.3, 0.5, 0.7, 0.9}, 0.05, 0.01},
      {"above p[count] gives k[count]", k5, {0.1, 0.3, 0.5, 0.7, 0.9}, 0.95, 0.05},
      {"just below p[1] gives k[1]", k5, {0.1, 0.3, 0.5, 0.7, 0.9}, std::nextafter(0.1, 0.0), 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = grid_from(c.k, c.p);
    auto state = fresh_state();
    put_grid(*state, g);
    const double found = orvel::inverse_cdf(*state, c.y);
    EXPECT_NEAR(found, c.expected, 1e-15);
    EXPECT_EQ(found, reference::inverse_cdf(g, c.y, state->machine_epsilon));
  }
}

TEST(InverseCdf, GivesTheEndsExactlyOutsideTheCdf) {
  auto state = fresh_state();
  put_grid(*state, grid_from({0.011, 0.012, 0.0135, 0.014}, {0.0125, 0.3, 0.6, 0.9875}));
  EXPECT_EQ(orvel::inverse_cdf(*state, 0.0), 0.011);
  EXPECT_EQ(orvel::inverse_cdf(*state, 0.0124), 0.011);
  EXPECT_EQ(orvel::inverse_cdf(*state, 0.99), 0.014);
  EXPECT_EQ(orvel::inverse_cdf(*state, 1.0 - 0x1p-32), 0.014);
}

TEST(InverseCdf, AgreesBitForBitOnMergedCdfs) {
  for (const auto& [name, g] : merged_grids()) {
    SCOPED_TRACE(name);
    auto state = fresh_state();
    put_grid(*state, g);
    for (double y : {0.0, 0.001, 0.025, 0.1, 0.25, 0.3333, 0.5, 0.75, 0.9, 0.99, 1.0 - 0x1p-32}) {
      EXPECT_EQ(orvel::inverse_cdf(*state, y), reference::inverse_cdf(g, y, state->machine_epsilon))
          << y;
    }
    for (int i = 1; i <= g.count; ++i) {
      EXPECT_EQ(orvel::inverse_cdf(*state, g.p[i]),
                reference::inverse_cdf(g, g.p[i], state->machine_epsilon))
          << "grid value " << i;
    }
  }
}

TEST(KernelWeight, IsAGaussianCutOffAtOneBandwidth) {
  const double h = 0.25;
  EXPECT_EQ(orvel::kernel_weight(h, 1.0, 1.0), 1.0 / (h * reference::sqrt_pi));
  EXPECT_EQ(orvel::kernel_weight(h, 1.0, 0.75), reference::kernel_weight(h, 1.0, 0.75));
  EXPECT_GT(orvel::kernel_weight(h, 1.0, 0.75), 0.0);
  EXPECT_GT(orvel::kernel_weight(h, 0.75, 1.0), 0.0);
  EXPECT_EQ(orvel::kernel_weight(h, 1.0, std::nextafter(0.75, 0.0)), 0.0);
  EXPECT_EQ(orvel::kernel_weight(h, 1.0, 1.3), 0.0);
  for (const auto& [x, xi] : std::vector<std::pair<double, double>>{
           {0.0213, 0.0199}, {0.0213, 0.0245}, {0.03, 0.0299999}, {0.05, 0.0413}}) {
    SCOPED_TRACE(xi);
    EXPECT_EQ(orvel::kernel_weight(0.0047, x, xi), reference::kernel_weight(0.0047, x, xi));
  }
}

TEST(StatisticsSeed, IsTheFixedSeedWhenSetAndTheMillisecondCounterOtherwise) {
  auto state = fresh_state();
  state->fixed_seed = 4242u;
  EXPECT_EQ(orvel::statistics_seed(*state), 4242u);
  state->fixed_seed.reset();
  const std::uint32_t before = orvel::statistics_seed(*state);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::uint32_t elapsed = orvel::statistics_seed(*state) - before;  // modulo 2^32
  EXPECT_GE(elapsed, 45u);
  EXPECT_LE(elapsed, 5000u);
}

void expect_same_statistics(const orvel::k_statistics& found,
                            const reference::statistics& expected) {
  EXPECT_EQ(found.mean, expected.mean);
  EXPECT_EQ(found.std_dev, expected.std_dev);
  EXPECT_EQ(found.modal, expected.modal);
  EXPECT_EQ(found.minimum, expected.minimum);
  EXPECT_EQ(found.q10, expected.q10);
  EXPECT_EQ(found.q25, expected.q25);
  EXPECT_EQ(found.q50, expected.q50);
  EXPECT_EQ(found.q75, expected.q75);
  EXPECT_EQ(found.q90, expected.q90);
  EXPECT_EQ(found.maximum, expected.maximum);
}

TEST(ComputeKStatistics, AgreesBitForBitWithTheStatedStepsForAFixedSeed) {
  for (const auto& [name, g] : merged_grids()) {
    for (std::uint32_t seed : {1u, 20240611u, 4294967295u}) {
      SCOPED_TRACE(std::string(name) + ", seed " + std::to_string(seed));
      auto state = fresh_state();
      put_grid(*state, g);
      state->fixed_seed = seed;
      const auto found = orvel::compute_k_statistics(*state);
      const auto expected = reference::compute_statistics(g, seed, state->machine_epsilon);
      expect_same_statistics(found, expected);
      // The density may be summed in another order than the stated one.
      for (int i = 1; i <= g.count; ++i) {
        EXPECT_NEAR(state->merged_pdf[i], expected.pdf[i], 1e-12 * std::fabs(expected.pdf[i])) << i;
      }
      EXPECT_EQ(state->k_median, expected.q50);
      EXPECT_EQ(state->k_upper, expected.q90);
    }
  }
}

TEST(ComputeKStatistics, RepeatsItselfForTheSameSeed) {
  auto state = fresh_state();
  put_grid(*state, merged_grids()[1].grid);
  state->fixed_seed = 77u;
  const auto first = orvel::compute_k_statistics(*state);
  const auto first_pdf = state->merged_pdf;
  const auto second = orvel::compute_k_statistics(*state);
  EXPECT_EQ(first.mean, second.mean);
  EXPECT_EQ(first.std_dev, second.std_dev);
  EXPECT_EQ(first.modal, second.modal);
  EXPECT_EQ(first_pdf, state->merged_pdf);
}

TEST(ComputeKStatistics, LeavesOnlyMeanSpreadAndModeToTheSeed) {
  for (const auto& [name, g] : merged_grids()) {
    SCOPED_TRACE(name);
    auto state = fresh_state();
    put_grid(*state, g);
    state->fixed_seed = 1u;
    const auto one = orvel::compute_k_statistics(*state);
    state->fixed_seed = 2u;
    const auto two = orvel::compute_k_statistics(*state);
    EXPECT_NE(one.mean, two.mean);
    EXPECT_NE(one.std_dev, two.std_dev);
    EXPECT_EQ(one.minimum, two.minimum);
    EXPECT_EQ(one.maximum, two.maximum);
    EXPECT_EQ(one.q10, two.q10);
    EXPECT_EQ(one.q25, two.q25);
    EXPECT_EQ(one.q50, two.q50);
    EXPECT_EQ(one.q75, two.q75);
    EXPECT_EQ(one.q90, two.q90);
    EXPECT_EQ(one.minimum, g.k[1]);
    EXPECT_EQ(one.maximum, g.k[g.count]);
    EXPECT_EQ(one.q50, orvel::inverse_cdf(*state, 0.5));
  }
}

TEST(ComputeKStatistics, GivesADensityThatVanishesAtTheEndsAndIntegratesToOne) {
  for (const auto& [name, g] : merged_grids()) {
    SCOPED_TRACE(name);
    auto state = fresh_state();
    put_grid(*state, g);
    state->fixed_seed = 99u;
    const auto found = orvel::compute_k_statistics(*state);
    const int n = g.count;
    const auto& pdf = state->merged_pdf;
    EXPECT_EQ(pdf[1], 0.0);
    EXPECT_EQ(pdf[n], 0.0);
    const double dk = (g.k[n] - g.k[1]) / (n - 1);
    double area = 0;
    int top = 1;
    for (int i = 1; i <= n - 1; ++i) area += (pdf[i] + pdf[i + 1]) * dk * 0.5;
    for (int i = 2; i <= n; ++i) {
      EXPECT_GE(pdf[i], 0.0);
      if (pdf[i] > pdf[top]) top = i;
    }
    EXPECT_NEAR(area, 1.0, 1e-12);
    EXPECT_GT(top, 1);
    EXPECT_LT(top, n);
    EXPECT_EQ(found.modal, g.k[top]);
  }
}

TEST(ComputeKStatistics, StopsOnACdfOfOneOrTwoPointsKeepingTheLastMedianAndUpper) {
  const std::vector<reference::grid> grids{grid_from({0.03}, {0.0625}),
                                           grid_from({0.02, 0.03}, {0.0, 1.0})};
  for (const auto& g : grids) {
    SCOPED_TRACE(g.count);
    auto state = fresh_state();
    put_grid(*state, g);
    state->fixed_seed = 5u;
    state->k_median = 0.0321;
    state->k_upper = 0.0456;
    EXPECT_THROW(orvel::compute_k_statistics(*state), orvel::arithmetic_error);
    EXPECT_EQ(state->k_median, 0.0321);
    EXPECT_EQ(state->k_upper, 0.0456);
  }
}

}  // namespace
