// The soil list batch: every soil under both climates into a tab-delimited result table.
#pragma once

#include <filesystem>

#include "engine/query_state.h"

namespace orvel {

// Runs every soil of the list and writes the result table. However it ends, both files are
// closed, batch_mode is false and climate_condition is restored; on an error the result file
// keeps its header and the rows completed before it. An error in a soil's runs names the soil
// list and the soil's line before the cause.
void process_soil_list(query_state& state, const std::filesystem::path& input_path,
                       const std::filesystem::path& output_path);

}  // namespace orvel
