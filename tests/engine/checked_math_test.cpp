#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/checked_math.h"
#include "engine/errors.h"

namespace {

using orvel::arithmetic_error;

TEST(CheckedMath, PassesOrdinaryResultsThroughUnchanged) {
  EXPECT_EQ(orvel::checked_divide(1.0, 3.0, "ratio"), 1.0 / 3.0);
  EXPECT_EQ(orvel::checked_divide(0.0, 5.0, "ratio"), 0.0);
  EXPECT_EQ(orvel::checked_sqrt(2.0, "root"), std::sqrt(2.0));
  EXPECT_EQ(orvel::checked_sqrt(0.0, "root"), 0.0);
  EXPECT_EQ(orvel::checked_finite(-1e308, "value"), -1e308);
}

TEST(CheckedMath, RaisesInsteadOfInfinitiesAndNans) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::function<double()> operation;
  } cases[] = {
      {"one divided by zero", [] { return orvel::checked_divide(1.0, 0.0, "the slope"); }},
      {"zero divided by zero", [] { return orvel::checked_divide(0.0, 0.0, "the slope"); }},
      {"a quotient that overflows",
       [] { return orvel::checked_divide(1e308, 1e-308, "the slope"); }},
      {"the root of a negative", [] { return orvel::checked_sqrt(-1e-300, "the slope"); }},
      {"an infinite value", [inf] { return orvel::checked_finite(inf, "the slope"); }},
      {"a NaN", [nan] { return orvel::checked_finite(nan, "the slope"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.operation();
      ADD_FAILURE() << "no error raised";
    } catch (const arithmetic_error& e) {
      EXPECT_NE(std::string(e.what()).find("the slope"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
