// The number reader and writer: a token is refused unless it is a number token, and one that is
// read is a finite double that the writers turn back into the same double; a quoted token stays
// short.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/errors.h"
#include "engine/number_text.h"
#include "tests/fuzz/fuzz_checks.h"

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const text_position where{"fuzz.nod", 7};

  // Every byte may become \xNN: four characters, plus the quotes and the ellipsis.
  fuzz::check(quoted_token(token).size() <= 4 * quoted_token_length + 5, "a quoted token is short");

  bool read = false;
  double value = 0;
  try {
    value = parse_number(token, where);
    read = true;
  } catch (const format_error&) {
    fuzz::check(!is_number_token(token), "a number token is read");
  } catch (const range_error&) {
    fuzz::check(is_number_token(token), "only a number token can be out of range");
  }
  fuzz::check(!read || is_number_token(token), "what is read is a number token");
  if (read) {
    fuzz::check(std::isfinite(value), "a number read is finite");
    const double back = parse_number(format_shortest(value), where);
    fuzz::check(std::memcmp(&back, &value, sizeof value) == 0, "the shortest text reads back");
    const int decimals = static_cast<int>(size % 21);
    const std::string fixed = format_fixed(value, decimals, static_cast<int>(size % 30));
    fuzz::check(is_number_token(std::string_view(fixed).substr(fixed.find_first_not_of(' '))),
                "a fixed number is a number token");
  }

  try {
    const std::int32_t count = parse_integer(token, where);
    fuzz::check(is_number_token(token), "an integer is a number token");
    fuzz::check(parse_number(token, where) == count, "an integer reads as the same number");
  } catch (const orvel_error&) {
  }
  return 0;
}
