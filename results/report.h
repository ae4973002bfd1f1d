// The report of a single query: the soil, its site condition and predictors, the merging
// operator, the ten statistics of K and the K / CDF / PDF table, as CR LF text.
#pragma once

#include <filesystem>

#include "engine/query_state.h"
#include "engine/statistics.h"

namespace orvel {

// Computes the statistics (always, before any file is touched); unless state.batch_mode is set,
// then writes the report to `file_name`, replacing any earlier file. Returns the statistics.
k_statistics write_query_report(query_state& state, const std::filesystem::path& file_name);

}  // namespace orvel
