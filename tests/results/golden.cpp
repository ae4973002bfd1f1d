#include "tests/results/golden.h"

#include <cstdlib>
#include <filesystem>

#include "tests/results/node_table_fixture.h"

namespace orvel::testing {

namespace {

// The first line that differs, with both versions, so a failure reads without a diff tool.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::size_t line_start = 0;
  int line = 1;
  for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i) {
    if (expected[i] != actual[i]) {
      auto line_of = [&](const std::string& s) {
        return s.substr(line_start, s.find('\n', line_start) - line_start);
      };
      return "line " + std::to_string(line) + ":\n  golden: [" + line_of(expected) +
             "]\n  actual: [" + line_of(actual) + "]";
    }
    if (expected[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "sizes differ: golden " + std::to_string(expected.size()) + " bytes, actual " +
         std::to_string(actual.size()) + " bytes";
}

}  // namespace

::testing::AssertionResult matches_golden(const std::string& actual, const std::string& name) {
  const std::filesystem::path file = std::filesystem::path(ORVEL_GOLDEN_DIR) / name;
  if (const char* update = std::getenv("ORVEL_UPDATE_GOLDEN"); update && *update == '1') {
    write_bytes(file, actual);
    return ::testing::AssertionSuccess() << "rewrote " << file;
  }
  if (!std::filesystem::exists(file)) {
    return ::testing::AssertionFailure() << file << " is missing";
  }
  const std::string expected = file_bytes(file);
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name << " differs at " << first_difference(expected, actual);
}

}  // namespace orvel::testing
