// The one reader of number tokens and the one writer of numbers for every file ORVEL reads or
// writes. Neither depends on the user's locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvel {

// Where a token stands, for error messages: "cold-dg.nod, line 3".
struct text_position {
  std::string file;
  int line = 0;
};
std::string describe(const text_position& where);

// A decimal number: optional sign, digits with an optional period and fraction (at least one
// digit in all), optional exponent (e or E, optional sign, digits). No blanks, commas, "inf",
// "nan" or hexadecimal.
bool is_number_token(std::string_view token);

// Throws format_error "<file>, line N: 'tok' is not a number" or range_error when the value does
// not fit a double.
double parse_number(std::string_view token, const text_position& where);

// An optionally signed run of decimal digits that fits in 32 bits; throws like parse_number.
std::int32_t parse_integer(std::string_view token, const text_position& where);

// A token as every message quotes it: in single quotes, at most quoted_token_length characters
// with "..." after a longer one (so a huge token cannot flood a message), and control characters
// shown as \xNN (so a message stays on one line).
inline constexpr std::size_t quoted_token_length = 40;
std::string quoted_token(std::string_view token);
// The same without the quotes, for texts that quote in their own way.
std::string clipped_token(std::string_view token);

// Fixed notation with `decimals` decimals and a period, right-aligned in `width` characters, a
// leading hyphen-minus for negative values; wider when the number needs more room.
std::string format_fixed(double value, int decimals, int width);

// The shortest text that reads back as the same double (for JSON and machine output).
std::string format_shortest(double value);

}  // namespace orvel
