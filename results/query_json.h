// A single query's numbers as one JSON object: the outcome, the condition and operator, the
// clamped predictors, the K of each predictor at the 15 quantile levels with the units of K, the
// merged CDF and, when the run got that far, the PDF and the statistics.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/query_state.h"
#include "results/query_run.h"

namespace orvel {

nlohmann::ordered_json query_json(const query_state& state, const query_run_result& result);

}  // namespace orvel
