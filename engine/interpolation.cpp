#include "engine/interpolation.h"

#include <string>

#include "engine/checked_math.h"
#include "engine/errors.h"
#include "engine/number_text.h"

namespace orvel {

void clamp_predictors(query_state& state) {
  const double eps = state.machine_epsilon;
  for (int t = 1; t <= predictor_count(state.climate_condition); ++t) {
    int n = state.node_count[t];
    if (n < 2) {
      throw range_error("node table " + state.node_file_name[t] + " has " + std::to_string(n) +
                        " nodes, too few to bound predictor " + std::to_string(t));
    }
    const auto& x = state.node_table[t][1].x;
    double v = state.predictor_value[t];
    if (v > x[n - 2]) v = x[n - 2] - eps;
    if (v < x[1]) v = x[1] + eps;
    state.predictor_value[t] = v;
  }
}

double interpolate_curve(const node_curve& curve, double v) {
  const auto& x = curve.x;
  const auto& k = curve.k;
  for (int i = 1; i <= curve.count - 3; ++i) {
    if (!(x[i] <= v && v <= x[i + 1])) continue;
    double s =
        checked_divide(v - x[i], x[i + 1] - x[i], "the interpolation between two nodes") - 0.5;
    double s2 = s * s;
    double s3 = (s * s) * s;
    double w1 = ((0.125 * s + (-0.0625)) + 0.25 * s2) - 0.5 * s3;
    double w2 = ((0.5625 - 1.375 * s) - 0.25 * s2) + 1.5 * s3;
    double w3 = ((1.375 * s + 0.5625) - 0.25 * s2) - 1.5 * s3;
    double w4 = ((-0.0625 - 0.125 * s) + 0.25 * s2) + 0.5 * s3;
    double result = ((w1 * k[i - 1] + w2 * k[i]) + w3 * k[i + 1]) + w4 * k[i + 2];
    return checked_finite(result, "the interpolated K value");
  }
  throw range_error("the predictor value " + format_shortest(v) +
                    " lies in no usable interval of a node table with " +
                    std::to_string(curve.count) + " nodes");
}

void interpolate_quantiles(query_state& state) {
  int tables = predictor_count(state.climate_condition);
  for (int j = 1; j <= curve_count; ++j) {
    for (int t = 1; t <= tables; ++t) {
      state.k_quantiles[t][j] = interpolate_curve(state.node_table[t][j], state.predictor_value[t]);
    }
  }
}

}  // namespace orvel
