#include "tables/conditional_quantiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tables/table_builder.h"

namespace orvel {
namespace {

// K given x is log-normal about the median line 0.01 + 0.004 x, x uniform on 0..10.
struct lognormal_sample {
  static constexpr double sigma = 0.35;
  static double median(double x) { return 0.01 + 0.004 * x; }
  static double quantile(double x, double level) {
    // Inverse of the standard normal CDF by bisection on erfc.
    double lo = -10, hi = 10;
    for (int i = 0; i < 200; ++i) {
      double mid = 0.5 * (lo + hi);
      (0.5 * std::erfc(-mid / std::sqrt(2.0)) < level ? lo : hi) = mid;
    }
    return median(x) * std::exp(sigma * 0.5 * (lo + hi));
  }

  explicit lognormal_sample(int n) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> uniform(0, 10);
    std::normal_distribution<double> normal;
    for (int i = 0; i < n; ++i) {
      double xi = uniform(random);
      x.push_back(xi);
      k.push_back(median(xi) * std::exp(sigma * normal(random)));
    }
  }
  std::vector<double> x, k;
};

TEST(ConditionalQuantiles, RecoverTheTrueQuantilesOfALogNormalResponseInTheInterior) {
  lognormal_sample sample(40000);
  conditional_quantiles estimator(sample.x, sample.k);
  auto levels = default_quantile_levels();
  double worst = 0;
  for (double x = 1; x <= 9; x += 0.5) {
    std::vector<double> q = estimator.at(x, levels);
    for (int j = 0; j < curve_count; ++j) {
      double truth = lognormal_sample::quantile(x, levels[j]);
      double error = std::fabs(q[j] / truth - 1);
      worst = std::max(worst, error);
      EXPECT_LT(error, 0.05) << "x " << x << ", level " << levels[j];
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

TEST(ConditionalQuantiles, LevelOffBeyondTheDataAtTheQuantilesOfItsNearestEnd) {
  lognormal_sample sample(40000);
  conditional_quantiles estimator(sample.x, sample.k);
  auto levels = default_quantile_levels();
  double last = *std::max_element(sample.x.begin(), sample.x.end());
  std::vector<double> at_end = estimator.at(last, levels);
  EXPECT_EQ(estimator.at(12, levels), at_end);
  EXPECT_EQ(estimator.at(50, levels), at_end);
  EXPECT_GT(at_end[7], lognormal_sample::median(9));
  EXPECT_LT(at_end[7], lognormal_sample::median(10));
}

struct tie_case {
  const char* name;
  std::vector<double> response;
};

void PrintTo(const tie_case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<double> cycling(std::vector<double> values, std::size_t count) {
  std::vector<double> result;
  for (std::size_t i = 0; i < count; ++i) result.push_back(values[i % values.size()]);
  return result;
}

class ConditionalQuantilesOnDiscreteSamples : public ::testing::TestWithParam<tie_case> {};

TEST_P(ConditionalQuantilesOnDiscreteSamples, NeverCross) {
  const std::vector<double>& k = GetParam().response;
  std::vector<double> x;
  for (std::size_t i = 0; i < k.size(); ++i) x.push_back(static_cast<double>(i % 7));
  conditional_quantiles estimator(x, k);
  auto levels = default_quantile_levels();
  for (double node : {-5.0, 0.0, 3.0, 6.0, 20.0}) {
    std::vector<double> q = estimator.at(node, levels);
    for (int j = 1; j < curve_count; ++j) {
      EXPECT_GT(q[j], q[j - 1]) << "node " << node << ", level " << levels[j];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConditionalQuantilesOnDiscreteSamples,
    ::testing::Values(tie_case{"three_distinct_values", cycling({0.01, 0.02, 0.03}, 30)},
                      tie_case{"one_value_only", std::vector<double>(50, 0.03)},
                      tie_case{"a_handful_of_members", {0.01, 0.02, 0.03, 0.04, 0.05}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConditionalQuantiles, TiedLevelsTakeTheNextLargerWeightedResponse) {
  // Ten members at x = 0: 0.01 eight times, then 0.02 and 0.03.
  std::vector<double> x(10, 0.0);
  std::vector<double> k = {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.02, 0.03};
  conditional_quantiles estimator(x, k);
  auto levels = default_quantile_levels();
  std::vector<double> q = estimator.at(0, levels);
  EXPECT_EQ(q[0], 0.01);
  EXPECT_EQ(q[1], 0.02);
  EXPECT_EQ(q[2], 0.03);
  EXPECT_GT(q[3], 0.03);
  EXPECT_LT(q[14], 0.0300001);
}

}  // namespace
}  // namespace orvel
