#include "engine/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/errors.h"

namespace orvel {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Skips a run of digits; returns how many.
std::size_t skip_digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - start;
}

// The power of ten of the leading non-zero digit of a valid number token (a rough magnitude that
// is enough to tell an overflow from an underflow); 0 for a zero.
long long decimal_exponent(std::string_view token) {
  std::size_t e = token.find_first_of("eE");
  std::string_view mantissa = token.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    for (; i < token.size(); ++i) {
      exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000'000LL);
    }
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  long long position = first < point ? static_cast<long long>(point - first) - 1
                                     : -static_cast<long long>(first - point);
  return position + exponent;
}

// What a user can do about a token that is almost a number, or nothing.
std::string hint_for(std::string_view token) {
  constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
  if (token.starts_with(byte_order_mark)) {
    return " (the file begins with a byte-order mark: save it as plain text without one)";
  }
  std::string with_periods(token);
  std::replace(with_periods.begin(), with_periods.end(), ',', '.');
  if (with_periods != token && is_number_token(with_periods)) {
    return " (the decimal mark is a period)";
  }
  return {};
}

[[noreturn]] void not_a_number(std::string_view token, const text_position& where,
                               const char* kind) {
  throw format_error(describe(where) + ": " + quoted_token(token) + " is not " + kind +
                     hint_for(token));
}

[[noreturn]] void out_of_range(std::string_view token, const text_position& where,
                               const char* kind) {
  throw range_error(describe(where) + ": " + quoted_token(token) + " is out of range for " + kind);
}

}  // namespace

std::string describe(const text_position& where) {
  if (where.line <= 0) return where.file;
  return where.file + ", line " + std::to_string(where.line);
}

std::string quoted_token(std::string_view token) {
  std::string text(1, '\'');
  text += clipped_token(token);
  text += '\'';
  return text;
}

std::string clipped_token(std::string_view token) {
  std::size_t shown = std::min(token.size(), quoted_token_length);
  // Never cut a UTF-8 character in two: back off over continuation bytes.
  if (shown < token.size()) {
    while (shown > 0 && (static_cast<unsigned char>(token[shown]) & 0xC0) == 0x80) --shown;
  }
  std::string text;
  for (char c : token.substr(0, shown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      constexpr const char* hex = "0123456789ABCDEF";
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 15];
    } else {
      text += c;
    }
  }
  if (shown < token.size()) text += "...";
  return text;
}

bool is_number_token(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = skip_digits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits += skip_digits(s, i);
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (skip_digits(s, i) == 0) return false;
  }
  return i == s.size();
}

double parse_number(std::string_view token, const text_position& where) {
  if (!is_number_token(token)) not_a_number(token, where, "a number");
  // from_chars takes no leading '+'.
  std::string_view digits = token.front() == '+' ? token.substr(1) : token;
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Underflow to zero is harmless; only a value too large for a double is an error.
    if (decimal_exponent(digits) > 0) out_of_range(token, where, "a double");
    value = 0;
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    not_a_number(token, where, "a number");
  }
  return value;
}

std::int32_t parse_integer(std::string_view token, const text_position& where) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  if (skip_digits(token, i) == 0 || i != token.size()) not_a_number(token, where, "an integer");
  std::string_view digits = token.front() == '+' ? token.substr(1) : token;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) out_of_range(token, where, "a 32-bit integer");
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    not_a_number(token, where, "an integer");
  }
  return value;
}

std::string format_fixed(double value, int decimals, int width) {
  char buffer[400];  // the largest double in fixed notation with up to 20 decimals fits
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) throw range_error("cannot write the number in fixed notation");
  std::string text(buffer, end);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string format_shortest(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) throw range_error("cannot write the number");
  return std::string(buffer, end);
}

}  // namespace orvel
