// The units in which K is stated.
#pragma once

namespace orvel {

// The node tables hold K in SI units.
inline constexpr const char* k_units_si = "t ha h ha-1 MJ-1 mm-1";
inline constexpr const char* k_units_us = "ton acre h (hundreds of acre ft tonf in)-1";

// K in US customary units is K in SI units divided by this.
inline constexpr double k_si_per_us = 0.1317;

}  // namespace orvel
