#include "engine/checked_math.h"

#include <string>

#include "engine/errors.h"

namespace orvel::detail {

void arithmetic_failure(std::string_view what, std::string_view fault) {
  throw arithmetic_error(std::string(fault) + " in " + std::string(what));
}

void not_finite(double value, std::string_view what) {
  arithmetic_failure(what, std::isnan(value) ? "invalid operation" : "floating-point overflow");
}

}  // namespace orvel::detail
