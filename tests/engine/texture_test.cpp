#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/texture.h"
#include "tests/engine/reference_engine.h"

namespace {

TEST(TextureToDgSg, GivesTheWeightedMeanAndSpreadOfTheClassValues) {
  const struct {
    const char* name;
    double sand, loam, clay;
    double dg, sg;  // to four decimals
  } cases[] = {
      {"all sand", 100, 0, 0, -0.5, 0},
      {"all clay", 0, 0, 100, -3.5, 0},
      {"all loam", 0, 100, 0, -2, 0},
      {"sand 40, loam 40, clay 20", 40, 40, 20, -1.7, 1.1225},
      {"thirds", 33, 34, 33, -2, 1.2186},
      {"sand 60, loam 30, clay 10", 60, 30, 10, -1.25, 1.0062},
      {"half the sand and nothing else, not normalised", 50, 0, 0, -0.25, 0.1768},
      {"a derived negative loam", 70, -10, 40, -1.55, 1.5075},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = orvel::texture_to_dg_sg(c.sand, c.loam, c.clay);
    EXPECT_NEAR(found.dg, c.dg, 1e-12);
    EXPECT_NEAR(found.sg, c.sg, 5e-5);
    const auto expected = reference::texture(c.sand, c.loam, c.clay);
    EXPECT_EQ(found.dg, expected.dg);
    EXPECT_EQ(found.sg, expected.sg);
  }
}

TEST(TextureToDgSg, AgreesBitForBitOnPercentagesWithDecimals) {
  const double inputs[][3] = {
      {0.1, 99.8, 0.1}, {12.3, 45.6, 42.1}, {67.25, 21.5, 11.25}, {5.55, 80.05, 14.4},
      {99.99, 0, 0.01}, {33.3, 33.3, 33.4}, {0.7, 90.2, 9.1},     {0.7, 56.4, 42.9},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(testing::Message() << in[0] << " " << in[1] << " " << in[2]);
    const auto found = orvel::texture_to_dg_sg(in[0], in[1], in[2]);
    const auto expected = reference::texture(in[0], in[1], in[2]);
    EXPECT_EQ(found.dg, expected.dg);
    EXPECT_EQ(found.sg, expected.sg);
  }
}

TEST(TextureToDgSg, RaisesWhenNegativePercentagesMakeTheVarianceNegative) {
  const double inputs[][3] = {{50, -50, 0}, {-10, 0, 0}, {0, 0, -100}};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in[0]);
    EXPECT_THROW(orvel::texture_to_dg_sg(in[0], in[1], in[2]), orvel::arithmetic_error);
  }
}

TEST(DeriveCalculatorTexture, TakesLoamAsTheRemainderAndRefusesSumsAwayFrom100) {
  const struct {
    const char* name;
    double sand, clay;
    bool accepted;
    double loam;
  } cases[] = {
      {"an ordinary texture", 50, 30, true, 20},
      {"sand and clay over 100 leave a negative loam", 70, 40, true, -10},
      {"a sum a few units in the last place above 100", 0.1, 0.1, true, (100 - 0.1) - 0.1},
      {"nothing but clay", 0, 100, true, 0},
      {"huge sand whose sum rounds to 96", 4e16, 0, false, 0},
      {"huge sand whose sum rounds to 104", 2e16, 6, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = orvel::derive_calculator_texture(c.sand, c.clay);
    ASSERT_EQ(found.has_value(), c.accepted);
    if (!found) continue;
    EXPECT_EQ(found->sand, c.sand);
    EXPECT_EQ(found->clay, c.clay);
    EXPECT_EQ(found->loam, c.loam);
  }
}

}  // namespace
