// Numbers cut to a number of significant digits, for data that must read back the same on every
// machine: the last bits of exp or pow may differ between processors, a value rounded to a few
// digits almost never does.
#pragma once

#include <string>

namespace orvel {

// Shortest general notation (fixed or exponent) with at most `digits` significant digits.
std::string format_significant(double value, int digits);

// The double nearest to that text.
double round_to_significant(double value, int digits);

}  // namespace orvel
