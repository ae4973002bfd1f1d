// The density of a K population on the grid of the merged CDF: a Gaussian kernel cut off at one
// bandwidth, summed over the population at every interior grid point.
#pragma once

#include <array>
#include <span>

#include "engine/query_state.h"

namespace orvel {

using grid_values = std::array<double, max_grid_points + 1>;

// raw[i] = (sum over the population of kernel_weight(h, k[i], x) / h) / size / size for the
// interior points i = 2..count-1, and 0 at both ends. Which members count at a point is decided
// exactly as kernel_weight decides; the sums agree with a term-by-term sum in draw order to
// about 1e-13 relative, and are the same on every x86-64 processor. Needs h > 0.
void raw_density(const merged_cdf_grid& grid, std::span<const double> population, double h,
                 grid_values& raw);

// The vector loops run on AVX2 where the processor has it and on SSE2 otherwise; both give the
// same bits. Tests force each in turn.
enum class vector_path { automatic, baseline, avx2 };
void force_vector_path(vector_path path);

}  // namespace orvel
