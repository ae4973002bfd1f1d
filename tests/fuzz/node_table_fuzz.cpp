// The node table loader on any file content: it either loads a table that keeps the format's
// rules or refuses with an orvel_error.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/errors.h"
#include "engine/node_tables.h"
#include "engine/query_state.h"
#include "tests/fuzz/fuzz_checks.h"

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto state = std::make_unique<query_state>();
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  try {
    read_node_table(content, "fuzz.nod", *state, 1);
  } catch (const orvel_error&) {
    return 0;
  }
  const int n = state->node_count[1];
  fuzz::check(n >= 4 && n <= max_nodes, "the node count lies in 4..201");
  for (int j = 1; j <= curve_count; ++j) {
    const node_curve& curve = state->node_table[1][j];
    fuzz::check(curve.count == n, "every curve has the table's count");
    for (int i = 1; i < n; ++i) fuzz::check(curve.x[i] > curve.x[i - 1], "abscissae ascend");
    if (j > 1) {
      fuzz::check(state->quantile_levels[j] > state->quantile_levels[j - 1], "levels ascend");
    }
  }
  return 0;
}
