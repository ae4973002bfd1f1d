// Node tables for the window tests, written into a directory: every curve j of a table is flat
// at K = base + 0.001 j, with the quantile levels j / 16, over abscissae wide enough that no
// predictor the windows accept is moved by clamping.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel::testing {

// Writes one table file.
void write_node_table(const std::filesystem::path& file, double base_k);

// Writes one table file over the given abscissae, so that clamping limits its predictor to
// [second abscissa, last but one].
void write_node_table(const std::filesystem::path& file, double base_k,
                      const std::vector<double>& abscissae);

// Writes all ten tables with overlapping K ranges: every query and every soil gives a report.
void write_node_tables(const std::filesystem::path& directory);

// Rewrites the Om table of the cool climate so that its K range lies apart from the Dg table's:
// a condition 1 query with INTERSECTION then has no distribution.
void write_disjoint_om_table(const std::filesystem::path& directory);

}  // namespace orvel::testing
