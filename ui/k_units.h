// K in the units the windows offer: SI, as every computation and file of the program has it, or
// US customary, with K_SI = 0.1317 K_US.
#pragma once

namespace orvel {

enum class k_unit { si, us_customary };

inline constexpr double si_per_us_customary_k = 0.1317;

// A K value, given in SI, in `unit`.
double k_in_unit(double k_si, k_unit unit);

// A density of K, given per SI unit of K, per `unit` of K.
double density_in_unit(double density_si, k_unit unit);

// The unit's symbols: "t ha h ha-1 MJ-1 mm-1" for SI.
const char* k_unit_symbols(k_unit unit);

}  // namespace orvel
