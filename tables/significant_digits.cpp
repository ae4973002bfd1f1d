#include "tables/significant_digits.h"

#include <charconv>

#include "engine/checked_math.h"
#include "engine/number_text.h"

namespace orvel {

std::string format_significant(double value, int digits) {
  checked_finite(value, "a number to be written");
  char buffer[64];
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, result.ptr);
}

double round_to_significant(double value, int digits) {
  return parse_number(format_significant(value, digits), text_position{"rounding", 0});
}

}  // namespace orvel
