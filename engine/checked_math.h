// Arithmetic that raises arithmetic_error instead of producing an infinity or a NaN. `what` names
// the quantity being computed and goes into the message. The checks are inline: they run for
// every grid point of every map cell, and only the failures leave the caller.
#pragma once

#include <cmath>
#include <string_view>

namespace orvel {

namespace detail {
[[noreturn]] void arithmetic_failure(std::string_view what, std::string_view fault);
[[noreturn]] void not_finite(double value, std::string_view what);
}  // namespace detail

// Returns value when it is finite; otherwise reports an overflow (or invalid operation) in `what`.
inline double checked_finite(double value, std::string_view what) {
  if (!std::isfinite(value)) [[unlikely]]
    detail::not_finite(value, what);
  return value;
}

inline double checked_divide(double numerator, double denominator, std::string_view what) {
  if (denominator == 0) [[unlikely]] {
    detail::arithmetic_failure(what, numerator == 0 ? "invalid operation 0/0" : "division by zero");
  }
  return checked_finite(numerator / denominator, what);
}

inline double checked_sqrt(double value, std::string_view what) {
  if (value < 0) [[unlikely]]
    detail::arithmetic_failure(what, "square root of a negative number");
  return checked_finite(std::sqrt(value), what);
}

}  // namespace orvel
