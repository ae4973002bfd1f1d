// The units in which K is stated. The node tables, and so every computation, hold K in SI units;
// US customary K is K_SI / 0.1317.
#pragma once

namespace orvel {

enum class k_unit { si, us_customary };

inline constexpr double k_si_per_us = 0.1317;

// The unit's symbols: "t ha h ha-1 MJ-1 mm-1" for SI.
constexpr const char* k_unit_symbols(k_unit unit) {
  return unit == k_unit::si ? "t ha h ha-1 MJ-1 mm-1"
                            : "ton acre h (hundreds of acre ft tonf in)-1";
}

// A K value, given in SI, in `unit`.
constexpr double k_in_unit(double k_si, k_unit unit) {
  return unit == k_unit::si ? k_si : k_si / k_si_per_us;
}

// A density of K, given per SI unit of K, per `unit` of K.
constexpr double density_in_unit(double density_si, k_unit unit) {
  return unit == k_unit::si ? density_si : density_si * k_si_per_us;
}

}  // namespace orvel
