// How orvel-cli writes what it has to say: console text and JSON.
#pragma once

#include <iosfwd>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::cli {

// Writes a message of the program (whose lines end in CR LF) with the console's line ends, and a
// final line end.
void print_text(std::ostream& out, std::string_view text);

// The value as compact JSON, every floating-point number in its shortest round-trip form. Throws
// arithmetic_error for an infinity or NaN, which JSON cannot hold.
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace orvel::cli
