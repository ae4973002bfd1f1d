// Moving predictor values into the usable node range and interpolating the quantile curves.
#pragma once

#include "engine/query_state.h"

namespace orvel {

// Limits predictor_value[t] to [x[1], x[n-2]] of table t, offset by machine_epsilon inside.
void clamp_predictors(query_state& state);

// The four-point (Catmull-Rom) cubic of the curve at v, which must lie in [x[1], x[n-2]].
double interpolate_curve(const node_curve& curve, double v);

// Fills k_quantiles[t][1..15] for the tables of the condition.
void interpolate_quantiles(query_state& state);

}  // namespace orvel
