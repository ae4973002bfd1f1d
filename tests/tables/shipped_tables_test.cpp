// The shipped node tables: exactly what the builder makes of the calibration population, and
// giving plausible answers to queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/text_file.h"
#include "results/query_run.h"
#include "tables/calibration_population.h"
#include "tables/soil_dataset.h"
#include "tables/table_builder.h"
#include "tests/results/node_table_fixture.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(ShippedTables, AreWhatTheBuilderMakesOfTheCalibrationPopulationReadBackFromCsv) {
  fs::path csv = fs::path(::testing::TempDir()) / "calibration_population.csv";
  write_soil_dataset(csv, generate_calibration_population());
  std::vector<built_node_table> tables = build_node_tables(read_soil_dataset(csv));
  ASSERT_EQ(tables.size(), 10u);
  for (const built_node_table& table : tables) {
    std::string shipped = read_text_file(fs::path(ORVEL_DATA_DIR) / table.file_name);
    EXPECT_TRUE(format_node_table(table) == shipped)
        << table.file_name << " differs from the rebuild; see data/README.md";
  }
}

struct soil_query {
  const char* name;
  int condition;
  double dg, om, sg, rock;
};

void PrintTo(const soil_query& query, std::ostream* out) {
  *out << query.name;
}

// A query on the shipped tables as the query window runs it: the statistics of the report it
// wrote, or nothing when the INTERSECTION failed.
std::optional<k_statistics> run_query(const soil_query& query, int merge_operator) {
  testing::scratch_directory work;
  auto state = std::make_unique<query_state>();
  state->table_directory = ORVEL_DATA_DIR;
  state->fixed_seed = 1;
  state->climate_condition = query.condition;
  state->merge_operator = merge_operator;
  const fs::path report = work / report_file_name;
  query_run_result result =
      run_single_query_to(*state, query.dg, query.om, query.sg, query.rock, "", report);
  EXPECT_EQ(fs::exists(report), result.outcome == query_outcome::report_written);
  return result.statistics;
}

class TypicalSoil : public ::testing::TestWithParam<soil_query> {};

TEST_P(TypicalSoil, GetsAPlausibleMedianKWithEitherOperator) {
  for (int merge_operator : {1, 2}) {
    std::optional<k_statistics> result = run_query(GetParam(), merge_operator);
    ASSERT_TRUE(result) << "the INTERSECTION failed";
    RecordProperty(merge_operator == 1 ? "median_k_intersection" : "median_k_union",
                   std::to_string(result->q50));
    EXPECT_GT(result->q50, 0.005);
    EXPECT_LT(result->q50, 0.08);
  }
}

// Textures: loam 40/40/20 (Dg -1.7, Sg 1.12), sandy loam 60/30/10 (Dg -1.25, Sg 1.01), clay
// 15/30/55 (Dg -2.6, Sg 1.08).
INSTANTIATE_TEST_SUITE_P(Conditions, TypicalSoil,
                         ::testing::Values(soil_query{"cool_loam", 1, -1.7, 2, 1.12, 0},
                                           soil_query{"cool_sandy_loam", 1, -1.25, 1.5, 1.01, 0},
                                           soil_query{"cool_clay", 1, -2.6, 3, 1.08, 0},
                                           soil_query{"cool_stony_loam", 2, -1.7, 0, 0, 20},
                                           soil_query{"warm_loam", 3, -1.7, 2, 1.12, 0},
                                           soil_query{"warm_clay", 3, -2.6, 3, 1.08, 0},
                                           soil_query{"warm_stony_sandy_loam", 4, -1.25, 0, 0, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

class QueryWindowDefaults : public ::testing::TestWithParam<int> {};

TEST_P(QueryWindowDefaults, GiveADistributionWithUnionAndWithIntersectionUnlessItFails) {
  soil_query defaults{"defaults", GetParam(), initial_dg, initial_om, initial_sg, initial_rock};
  std::optional<k_statistics> intersection = run_query(defaults, 1);
  std::optional<k_statistics> union_ = run_query(defaults, 2);
  ASSERT_TRUE(union_);
  EXPECT_GT(union_->q50, 0);
  if (intersection) {
    EXPECT_GT(intersection->q50, 0);
  }
  RecordProperty("median_k_intersection",
                 intersection ? std::to_string(intersection->q50) : "fails");
  RecordProperty("median_k_union", std::to_string(union_->q50));
}

INSTANTIATE_TEST_SUITE_P(Conditions, QueryWindowDefaults, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace orvel
