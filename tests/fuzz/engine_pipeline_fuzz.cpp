// The engine from node tables to statistics on odd but loadable tables: any node spacing, K
// values of any size, sign and order, any ascending levels and any predictor values. A step
// either refuses with an orvel_error or leaves finite numbers within the capacities.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/errors.h"
#include "engine/interpolation.h"
#include "engine/merging.h"
#include "engine/node_tables.h"
#include "engine/number_text.h"
#include "engine/statistics.h"
#include "tests/fuzz/fuzz_checks.h"

using namespace orvel;

namespace {

// Mostly values of a plausible size, sometimes any finite double.
double value(FuzzedDataProvider& in, double low, double high) {
  if (in.ConsumeBool()) return in.ConsumeFloatingPoint<double>();
  return in.ConsumeFloatingPointInRange(low, high);
}

// A step above `previous`: usually a plausible one, sometimes a tiny or a huge one.
double above(FuzzedDataProvider& in, double previous, double plausible_step) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::nextafter(previous, INFINITY);
    case 1:
      return previous + in.ConsumeFloatingPointInRange(0.0, 1e300);
    default:
      return previous + in.ConsumeFloatingPointInRange(plausible_step / 100, plausible_step);
  }
}

void append(std::string& text, double number) {
  text += format_shortest(number);
  text += ' ';
}

// A node table in the file format, from the fuzzer's numbers.
std::string table_text(FuzzedDataProvider& in, const double (&levels)[curve_count + 1]) {
  const int n = in.ConsumeIntegralInRange(4, 24);
  std::string text = std::to_string(n) + "\r\nnodes\r\n";
  double x = value(in, -100, 100);
  for (int i = 0; i < n; ++i) {
    if (i > 0) x = above(in, x, 1);
    append(text, x);
  }
  text += "\r\ncurves\r\n";
  for (int j = 1; j <= curve_count; ++j) {
    for (int i = 0; i < n; ++i) append(text, value(in, -0.01, 0.2));
    append(text, levels[j]);
    text += "\r\n";
  }
  return text;
}

void check_finite(double number, const char* what) {
  fuzz::check(std::isfinite(number), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto state = std::make_unique<query_state>();
  state->climate_condition = in.ConsumeIntegralInRange(1, 4);
  state->fixed_seed = in.ConsumeIntegral<std::uint32_t>();
  const bool intersection = in.ConsumeBool();

  double levels[curve_count + 1] = {};
  levels[1] = value(in, 0, 0.1);
  for (int j = 2; j <= curve_count; ++j) levels[j] = above(in, levels[j - 1], 0.1);

  const int tables = predictor_count(state->climate_condition);
  try {
    for (int t = 1; t <= tables; ++t) {
      read_node_table(table_text(in, levels), "fuzz.nod", *state, t);
      state->predictor_value[t] = value(in, -200, 200);
    }
    clamp_predictors(*state);
    interpolate_quantiles(*state);
    for (int t = 1; t <= tables; ++t) {
      for (int j = 1; j <= curve_count; ++j) check_finite(state->k_quantiles[t][j], "K quantiles");
    }
    state->intersection_failed = false;
    if (intersection) {
      merge_intersection(*state);
    } else {
      merge_union(*state);
    }
    const merged_cdf_grid& grid = state->merged_cdf;
    fuzz::check(grid.count >= 1 && grid.count <= max_grid_points, "the grid keeps its capacity");
    for (int i = 1; i <= grid.count; ++i) {
      check_finite(grid.k[i], "merged K");
      check_finite(grid.p[i], "merged probabilities");
    }
    if (state->intersection_failed) return 0;
    const k_statistics s = compute_k_statistics(*state);
    for (double statistic :
         {s.mean, s.std_dev, s.modal, s.minimum, s.q10, s.q25, s.q50, s.q75, s.q90, s.maximum}) {
      check_finite(statistic, "statistics");
    }
    for (int i = 1; i <= grid.count; ++i) check_finite(state->merged_pdf[i], "the density");
  } catch (const orvel_error&) {
  }
  return 0;
}
