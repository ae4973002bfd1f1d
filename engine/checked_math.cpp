#include "engine/checked_math.h"

#include <cmath>
#include <string>

#include "engine/errors.h"

namespace orvel {

namespace {
[[noreturn]] void fail(std::string_view what, std::string_view fault) {
  throw arithmetic_error(std::string(fault) + " in " + std::string(what));
}
}  // namespace

double checked_divide(double numerator, double denominator, std::string_view what) {
  if (denominator == 0) fail(what, numerator == 0 ? "invalid operation 0/0" : "division by zero");
  return checked_finite(numerator / denominator, what);
}

double checked_sqrt(double value, std::string_view what) {
  if (value < 0) fail(what, "square root of a negative number");
  return checked_finite(std::sqrt(value), what);
}

double checked_finite(double value, std::string_view what) {
  if (std::isnan(value)) fail(what, "invalid operation");
  if (std::isinf(value)) fail(what, "floating-point overflow");
  return value;
}

}  // namespace orvel
