#include "engine/merging.h"

#include <algorithm>
#include <string>

#include "engine/checked_math.h"
#include "engine/errors.h"
#include "engine/number_text.h"

namespace orvel {

namespace {

enum class combination { intersection, union_ };

// Builds the grid from L by repeated addition of (H - L) / 40 until it reaches H, combining the
// predictors' CDFs at each point.
void build_grid(query_state& state, double low, double high, combination how) {
  const bool three = condition_uses_three_predictors(state.climate_condition);
  auto& grid = state.merged_cdf;
  double step = checked_finite(checked_finite(high - low, "the K range of the merged CDF") / 40,
                               "the grid step of the merged CDF");
  double x = checked_finite(low - step, "a grid point of the merged CDF");
  grid.count = 0;
  do {
    if (grid.count == max_grid_points) {
      throw range_error("the merged CDF needs more than " + std::to_string(max_grid_points) +
                        " grid points: its K range " + format_shortest(low) + " to " +
                        format_shortest(high) + " is too narrow to step through");
    }
    ++grid.count;
    x = checked_finite(x + step, "a grid point of the merged CDF");
    grid.k[grid.count] = x;
    double c1 = predictor_cdf(state, 1, x);
    double c2 = predictor_cdf(state, 2, x);
    double p;
    if (how == combination::union_) {
      p = three ? (c1 + c2 + predictor_cdf(state, 3, x)) / 3 : (c1 + c2) * 0.5;
    } else {
      p = three ? c1 * c2 * predictor_cdf(state, 3, x) : c1 * c2;
    }
    grid.p[grid.count] = checked_finite(p, "a probability of the merged CDF");
  } while (high > x);
}

}  // namespace

double predictor_cdf(const query_state& state, int p, double x) {
  const auto& k = state.k_quantiles[p];
  const auto& q = state.quantile_levels;
  if (x < k[1]) return 0;
  if (x > k[curve_count]) return 1;
  for (int i = 1; i < curve_count; ++i) {
    if (x >= k[i] && x <= k[i + 1]) {
      double width = k[i + 1] - k[i];
      if (width == 0) {
        throw arithmetic_error("division by zero in the CDF of predictor " + std::to_string(p) +
                               ": its quantiles " + std::to_string(i) + " and " +
                               std::to_string(i + 1) + " are both K = " + format_shortest(x));
      }
      double slope = checked_divide(q[i + 1] - q[i], width, "the CDF of a predictor");
      double intercept = q[i] - slope * k[i];
      return checked_finite(slope * x + intercept, "the CDF of a predictor");
    }
  }
  throw arithmetic_error("invalid operation: the K value " + format_shortest(x) +
                         " has no place in the CDF of predictor " + std::to_string(p));
}

void merge_union(query_state& state) {
  const auto& kq = state.k_quantiles;
  double low = std::min(kq[1][1], kq[2][1]);
  double high = std::max(kq[1][curve_count], kq[2][curve_count]);
  if (condition_uses_three_predictors(state.climate_condition)) {
    low = std::min(low, kq[3][1]);
    high = std::max(high, kq[3][curve_count]);
  }
  build_grid(state, low, high, combination::union_);
}

void merge_intersection(query_state& state) {
  state.intersection_failed = false;
  const auto& kq = state.k_quantiles;
  double low = std::max(kq[1][1], kq[2][1]);
  double high = std::min(kq[1][curve_count], kq[2][curve_count]);
  if (condition_uses_three_predictors(state.climate_condition)) {
    low = std::max(low, kq[3][1]);
    high = std::min(high, kq[3][curve_count]);
  }
  build_grid(state, low, high, combination::intersection);

  auto& grid = state.merged_cdf;
  const double p1 = grid.p[1];
  const double spread = checked_finite(grid.p[grid.count] - p1, "the spread of the merged CDF");
  if (spread < state.machine_epsilon) {
    state.intersection_failed = true;
    return;
  }
  for (int i = 1; i <= grid.count; ++i) {
    grid.p[i] = checked_finite((grid.p[i] - p1) / spread, "a probability of the merged CDF");
  }
}

}  // namespace orvel
