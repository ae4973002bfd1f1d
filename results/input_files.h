// The files a run reads, which none of its outputs may be.
#pragma once

#include <vector>

#include "engine/query_state.h"
#include "engine/text_file.h"

namespace orvel {

// The node table files of a site condition (1..4) in state.table_directory that exist.
std::vector<input_file> node_table_inputs(const query_state& state, int climate_condition);

// Those of all four site conditions, as a soil list runs them.
std::vector<input_file> all_node_table_inputs(const query_state& state);

}  // namespace orvel
