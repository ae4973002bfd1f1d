#include "results/report.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "tests/results/node_table_fixture.h"

namespace orvel {
namespace {

using testing::crlf_lines;
using testing::file_bytes;
using testing::scratch_directory;

// A state whose merged CDF rises linearly over 41 grid points, as a merging operator leaves it.
std::unique_ptr<query_state> merged_state(int condition, int merge_operator) {
  auto state = std::make_unique<query_state>();
  state->climate_condition = condition;
  state->merge_operator = merge_operator;
  state->predictor_value = {0, -2.5, 3, 1.25};
  state->soil_id_code = "S-1";
  state->fixed_seed = 7;
  auto& grid = state->merged_cdf;
  grid.count = 41;
  for (int i = 1; i <= grid.count; ++i) {
    grid.k[i] = 0.02 + (i - 1) * 0.0005;
    grid.p[i] = (i - 1) / 40.0;
  }
  return state;
}

struct layout_case {
  const char* name;
  int condition;
  int merge_operator;
  std::size_t lines;       // 31 + count for three predictors, one fewer for two
  std::size_t probe_line;  // 0-based
  const char* probe_text;
};
void PrintTo(const layout_case& c, std::ostream* os) {
  *os << c.name;
}

class report_layout : public ::testing::TestWithParam<layout_case> {};

TEST_P(report_layout, has_its_lines_where_they_belong) {
  const layout_case& c = GetParam();
  scratch_directory dir;
  auto state = merged_state(c.condition, c.merge_operator);
  write_query_report(*state, dir / "report.txt");
  const auto lines = crlf_lines(file_bytes(dir / "report.txt"));
  ASSERT_EQ(lines.size(), c.lines);
  EXPECT_EQ(lines[c.probe_line], c.probe_text);
}

INSTANTIATE_TEST_SUITE_P(
    cases, report_layout,
    ::testing::Values(
        layout_case{"three_predictors_give_31_lines_before_the_table", 1, 1, 72, 7,
                    "Cool/temperate climate"},
        layout_case{"a_negative_Dg_stands_right_aligned_after_its_label", 3, 2, 72, 9,
                    "Dg value:           -2.500"},
        layout_case{"two_predictors_give_30_lines_before_the_table", 2, 1, 71, 9,
                    "Rock content %:       -2.500"},
        layout_case{"condition_4_spells_chosen_with_a_trailing_blank", 4, 2, 71, 6,
                    "Condition chosen for Query  K database: "},
        layout_case{"a_condition_outside_1_to_4_writes_no_condition_lines", 9, 1, 66, 6, ""},
        layout_case{"an_operator_outside_1_and_2_writes_no_operator_line", 1, 3, 71, 14, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(report, ends_its_table_with_the_last_grid_point) {
  scratch_directory dir;
  auto state = merged_state(1, 1);
  write_query_report(*state, dir / "report.txt");
  const auto lines = crlf_lines(file_bytes(dir / "report.txt"));
  EXPECT_EQ(lines.back().substr(0, 25), "     0.04000\t       1.000");
  EXPECT_EQ(lines[lines.size() - 42], "      K     \t       CDF     \t       PDF    ");
}

TEST(report, in_batch_mode_writes_no_file_but_leaves_the_median_and_upper_K) {
  scratch_directory dir;
  auto state = merged_state(1, 1);
  state->batch_mode = true;
  const k_statistics stats = write_query_report(*state, dir / "No_file_land");
  EXPECT_FALSE(std::filesystem::exists(dir / "No_file_land"));
  EXPECT_EQ(state->k_median, stats.q50);
  EXPECT_EQ(state->k_upper, stats.q90);
  EXPECT_NEAR(state->k_median, 0.03, 1e-12);
}

TEST(report, replaces_an_earlier_report) {
  scratch_directory dir;
  testing::write_bytes(dir / "report.txt", std::string(20000, 'x'));
  auto state = merged_state(1, 1);
  write_query_report(*state, dir / "report.txt");
  const std::string report = file_bytes(dir / "report.txt");
  EXPECT_EQ(report.rfind("ORVEL", 0), 0u);
  EXPECT_EQ(report.find("xxx"), std::string::npos) << "no trace of the earlier file may remain";
}

TEST(report, whose_statistics_fail_leaves_the_earlier_report_untouched) {
  scratch_directory dir;
  testing::write_bytes(dir / "report.txt", "earlier report");
  auto state = merged_state(1, 1);
  state->merged_cdf.count = 1;
  EXPECT_THROW(write_query_report(*state, dir / "report.txt"), arithmetic_error);
  EXPECT_EQ(file_bytes(dir / "report.txt"), "earlier report");
}

TEST(report, that_cannot_be_created_names_its_file) {
  scratch_directory dir;
  auto state = merged_state(1, 1);
  try {
    write_query_report(*state, dir / "missing-folder" / "report.txt");
    FAIL() << "expected a file_error";
  } catch (const file_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing-folder/report.txt"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace orvel
