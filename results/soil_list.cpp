#include "results/soil_list.h"

#include <string>

#include "engine/errors.h"
#include "engine/interpolation.h"
#include "engine/merging.h"
#include "engine/node_tables.h"
#include "engine/number_text.h"
#include "engine/text_file.h"
#include "engine/texture.h"
#include "results/query_run.h"
#include "results/report.h"
#include "results/scope_exit.h"
#include "results/soil_list_reader.h"

namespace orvel {

namespace {

// Never opened: the report writer writes nothing in batch mode.
constexpr const char* batch_report_file_name = "No_file_land";

constexpr const char* result_header =
    "SOIL_CODE\tsand%\tloam%\tclay%\tOm%\tR% \tDg \tSg  \tK_median_cold \tK_upper_cold  "
    "\tK_median_warm  \tK_upper_warm ";

constexpr std::size_t code_width = 16;
constexpr int cell_width = 10;

std::string result_row(const soil_entry& soil, const dg_sg& texture, const query_state& state) {
  std::string row = soil.code;
  if (row.size() < code_width) row.insert(0, code_width - row.size(), ' ');
  for (double input : {soil.sand, soil.loam, soil.clay, soil.om, soil.rock}) {
    row += '\t' + format_fixed(input, 2, cell_width);
  }
  for (double output : {texture.dg, texture.sg, state.k_median_cold, state.k_upper_cold,
                        state.k_median_warm, state.k_upper_warm}) {
    row += '\t' + format_fixed(output, 5, cell_width);
  }
  return row;
}

// One climate's run: the INTERSECTION, or the UNION where the intersection has no spread.
void run_engine(query_state& state, int condition, const soil_entry& soil, const dg_sg& texture) {
  state.climate_condition = condition;
  assign_predictors(state, texture.dg, soil.om, texture.sg, soil.rock);
  load_node_tables(state);
  clamp_predictors(state);
  interpolate_quantiles(state);
  state.intersection_failed = false;
  merge_intersection(state);
  if (state.intersection_failed) merge_union(state);
  write_query_report(state, batch_report_file_name);
}

// Runs `step`; a failure keeps its class and gains the soil's place in the list, which the
// engine cannot know.
template <class Step>
void at_soil(const text_position& where, Step&& step) {
  auto placed = [&](const orvel_error& e) { return describe(where) + ": " + e.what(); };
  try {
    step();
  } catch (const file_error& e) {
    throw file_error(placed(e));
  } catch (const format_error& e) {
    throw format_error(placed(e));
  } catch (const range_error& e) {
    throw range_error(placed(e));
  } catch (const arithmetic_error& e) {
    throw arithmetic_error(placed(e));
  }
}

}  // namespace

void process_soil_list(query_state& state, const std::filesystem::path& input_path,
                       const std::filesystem::path& output_path) {
  const std::int32_t chosen_condition = state.climate_condition;
  state.batch_mode = true;
  const scope_exit restore([&state, chosen_condition] {
    state.batch_mode = false;
    state.climate_condition = chosen_condition;
  });

  // The list is read whole, so it is closed again before the result file is created.
  soil_list_reader list(read_text_file(input_path), input_path.string());
  text_file_writer table(output_path);
  table.write_line(result_header);

  do {
    const soil_entry soil = list.next_soil();
    dg_sg texture;
    at_soil(soil.where, [&] {
      texture = texture_to_dg_sg(soil.sand, soil.loam, soil.clay);
      const bool rocky = !(soil.rock < 10);
      run_engine(state, rocky ? 2 : 1, soil, texture);
      state.k_median_cold = state.k_median;
      state.k_upper_cold = state.k_upper;
      run_engine(state, rocky ? 4 : 3, soil, texture);
      state.k_median_warm = state.k_median;
      state.k_upper_warm = state.k_upper;
    });
    table.write_line(result_row(soil, texture, state));
  } while (!list.at_end());

  table.close();
}

}  // namespace orvel
