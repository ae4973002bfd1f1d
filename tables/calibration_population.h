// The illustrative calibration population from which the shipped node tables are built: a
// synthetic, documented stand-in for a database of measured soils, generated deterministically.
//
// Per climate (cool, warm) and rock class (below 10 %, 10 % or more), in that order, it draws
// soils_per_class soils:
// - texture uniform on the sand/loam/clay simplex in steps of 0.01 %, kept when clay is 5..60 %;
// - Om log-normal, median 2 %, log10 spread 0.3, in steps of 0.001 %, kept when 0.1..15 %;
// - rock uniform over 0..9.99 % or 10..90 %, in steps of 0.01 %;
// - K = calibration_median_k times exp(0.35 z), z standard normal, to 6 significant digits.
// Every value is the double nearest to its decimal text, so the CSV reads back exactly.
//
// Uniforms come straight from std::mt19937_64 ((x >> 11) 2^-53) and normals from Box-Muller
// written out here, so the population does not depend on the standard library's distributions.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/soil_dataset.h"

namespace orvel {

inline constexpr std::uint64_t calibration_seed = 19970601;
inline constexpr int calibration_soils_per_class = 20000;
inline constexpr double calibration_scatter = 0.35;  // sd of ln K about its median

// The median K (t ha h ha-1 MJ-1 mm-1) of a soil of the population: the global equation in Dg
// (log10 mm) and the clay fraction c,
//   0.0293 (0.65 - Dg + 0.24 Dg^2) exp(-0.0021 r - 0.00037 r^2 - 4.02 c + 1.72 c^2), r = Om / c,
// with r capped at 50 (an assumption that keeps the population where the equation is smooth);
// times exp(-0.053 rock) for rock >= 10 %; times 0.8 in the warm climate (an assumption).
double calibration_median_k(const measured_soil& soil);

std::vector<measured_soil> generate_calibration_population(
    int soils_per_class = calibration_soils_per_class, std::uint64_t seed = calibration_seed);

}  // namespace orvel
