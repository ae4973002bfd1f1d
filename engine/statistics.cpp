#include "engine/statistics.h"

#include <array>
#include <chrono>
#include <cmath>
#include <random>

#include "engine/checked_math.h"
#include "engine/errors.h"

namespace orvel {

namespace {

constexpr double sqrt_pi = 1.7724538509055159;
constexpr double two_to_minus_32 = 1.0 / 4294967296.0;
constexpr int population_capacity = 20000;

// The first interior grid point (2..count-1) not more than h below `member`; count when none.
int first_point_within(const std::array<double, max_grid_points + 1>& k, int count, double member,
                       double h) {
  int low = 2;
  int high = count;  // k is ascending, so k[i] - member >= -h holds from some point on
  while (low < high) {
    int mid = (low + high) / 2;
    if (k[mid] - member >= -h) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

}  // namespace

double inverse_cdf(const query_state& state, double y) {
  const auto& grid = state.merged_cdf;
  const auto& k = grid.k;
  const auto& p = grid.p;
  bool have_candidate = false;
  double candidate = 0;
  for (int i = 1; i < grid.count; ++i) {
    if (!(p[i] <= y && y <= p[i + 1])) continue;
    double rise = p[i + 1] - p[i];
    if (rise < state.machine_epsilon) {
      have_candidate = true;
      candidate = k[i];
      continue;
    }
    double slope = checked_divide(rise, k[i + 1] - k[i], "the inverse of the merged CDF");
    double intercept = p[i] - slope * k[i];
    return checked_divide(y - intercept, slope, "the inverse of the merged CDF");
  }
  if (have_candidate) return candidate;
  // Outside the CDF's range: the nearer end of the grid.
  return grid.count >= 1 && y < p[1] ? k[1] : k[grid.count];
}

double kernel_weight(double h, double x, double xi) {
  double d = x - xi;
  if (std::fabs(d) <= h) return std::exp(-0.5 * d * d / (h * h)) * 1.0 / (h * sqrt_pi);
  return 0;
}

std::uint32_t statistics_seed(const query_state& state) {
  if (state.fixed_seed) return *state.fixed_seed;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ms.count());
}

k_statistics compute_k_statistics(query_state& state) {
  const auto& grid = state.merged_cdf;
  const auto& k = grid.k;
  const int count = grid.count;
  k_statistics result;

  std::mt19937 generator(statistics_seed(state));
  // One buffer per thread, reused: no allocation per draw or per computation.
  static thread_local std::array<double, population_capacity> population;
  double sum = 0;
  for (int j = 0; j < population_size; ++j) {
    double u = generator() * two_to_minus_32;
    double x = inverse_cdf(state, u);
    population[j] = x;
    sum += x;
  }
  result.mean = checked_finite(sum / population_size, "the mean of the K population");

  double squares = 0;
  for (int j = 0; j < population_size; ++j) {
    double d = population[j] - result.mean;
    squares += d * d;
  }
  result.std_dev = checked_sqrt(squares / population_size, "the standard deviation of K");

  const double h = (k[count] - k[1]) * 0.125;
  if (count > 2 && !(h > 0)) {
    throw arithmetic_error("division by zero in the kernel density: the merged CDF has no K range");
  }
  // Each member only reaches the grid points within one bandwidth of it, so the sums run member
  // by member over that window. Every S_i still adds its terms in draw order, and the terms left
  // out are exact zeros, so the sums are those of the full double loop.
  std::array<double, max_grid_points + 1> sums{};
  for (int j = 0; j < population_size; ++j) {
    const double member = population[j];
    int i = first_point_within(k, count, member, h);
    for (; i < count; ++i) {
      double d = k[i] - member;
      if (d > h) break;
      sums[i] += kernel_weight(h, k[i], member) / h;
    }
  }
  std::array<double, max_grid_points + 1> raw{};
  for (int i = 2; i < count; ++i) {
    raw[i] = checked_finite(sums[i] / population_size / population_size, "the density of K");
  }

  const double spacing = checked_divide(k[count] - k[1], static_cast<double>(count - 1),
                                        "the grid spacing of the merged CDF");
  double area = 0;
  for (int i = 1; i < count; ++i) area += (raw[i] + raw[i + 1]) * spacing * 0.5;
  const double scale = checked_divide(1, area, "the normalisation of the density of K");
  for (int i = 1; i <= count; ++i) state.merged_pdf[i] = scale * raw[i];

  double highest = -999;
  int modal_point = 1;
  for (int i = 1; i <= count; ++i) {
    if (state.merged_pdf[i] > highest) {
      highest = state.merged_pdf[i];
      modal_point = i;
    }
  }
  result.modal = k[modal_point];
  result.minimum = k[1];
  result.maximum = k[count];
  result.q10 = inverse_cdf(state, 0.10);
  result.q25 = inverse_cdf(state, 0.25);
  result.q50 = inverse_cdf(state, 0.50);
  result.q75 = inverse_cdf(state, 0.75);
  result.q90 = inverse_cdf(state, 0.90);
  state.k_median = result.q50;
  state.k_upper = result.q90;
  return result;
}

}  // namespace orvel
