// Arithmetic that raises arithmetic_error instead of producing an infinity or a NaN. `what` names
// the quantity being computed and goes into the message.
#pragma once

#include <string_view>

namespace orvel {

double checked_divide(double numerator, double denominator, std::string_view what);
double checked_sqrt(double value, std::string_view what);
// Returns value when it is finite; otherwise reports an overflow (or invalid operation) in `what`.
double checked_finite(double value, std::string_view what);

}  // namespace orvel
