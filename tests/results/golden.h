// Comparing output with the committed golden files in tests/results/golden. Run the tests with
// ORVEL_UPDATE_GOLDEN=1 to rewrite the golden files from the current output (then review the
// diff before committing it).
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace orvel::testing {

::testing::AssertionResult matches_golden(const std::string& actual, const std::string& name);

}  // namespace orvel::testing
