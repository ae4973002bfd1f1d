// Dg and Sg from the sand, loam and clay percentages.
#pragma once

#include <optional>

namespace orvel {

struct dg_sg {
  double dg = 0;
  double sg = 0;
};

// Percentage-weighted mean and standard deviation of the class values (sand -0.5, loam -2,
// clay -3.5), both over the fixed divisor 100. Throws arithmetic_error when impossible
// percentages make the variance negative.
dg_sg texture_to_dg_sg(double sand, double loam, double clay);

// The calculator's rule: loam is the remainder (100 - sand) - clay; the texture is refused when
// (sand + clay) + loam lies below 99.99 or above 100 by more than rounding.
struct calculator_texture {
  double sand = 0;
  double loam = 0;
  double clay = 0;
};
std::optional<calculator_texture> derive_calculator_texture(double sand, double clay);

inline constexpr const char* texture_refusal_message =
    "(Sand% +Loam% +clay%) is >100 or <100 !!\r\nWarning: calculation can't be performed";

}  // namespace orvel
