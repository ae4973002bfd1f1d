// A single query from its five inputs to the report file.
#pragma once

#include <filesystem>
#include <string>

#include "engine/query_state.h"

namespace orvel {

enum class query_outcome { report_written, intersection_aborted };

inline constexpr const char* report_file_name = "K_output_file.txt";

// What the user is told when the INTERSECTION gives no distribution (three lines, CR LF).
inline constexpr const char* intersection_aborted_message =
    "Operation with INTERSECTION Aborted!\r\n"
    "WARNING! the MOT operator INTERSECTION don't produce reliable data distribution\r\n"
    "Please try again  with MOT operator UNION instead";

// Loads, clamps, interpolates and merges with state.merge_operator for state.climate_condition;
// writes report_file_name in the current directory unless the INTERSECTION failed. Requires
// state.batch_mode to be false. Errors of any step propagate.
query_outcome run_single_query(query_state& state, double dg, double om, double sg, double rock,
                               const std::string& soil_id_code);

// The same, writing the report to `report_path` instead.
query_outcome run_single_query(query_state& state, double dg, double om, double sg, double rock,
                               const std::string& soil_id_code,
                               const std::filesystem::path& report_path);

// Puts a soil's values into predictor_value in the table order of state.climate_condition: Dg, Om
// and Sg for conditions 1 and 3; rock content and Dg for 2 and 4, which leave predictor_value[3]
// as it was.
void assign_predictors(query_state& state, double dg, double om, double sg, double rock);

}  // namespace orvel
