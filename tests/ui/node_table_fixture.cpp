#include "tests/ui/node_table_fixture.h"

#include <fstream>
#include <stdexcept>

#include "engine/number_text.h"

namespace orvel::testing {

namespace {
// From below every Dg to above every rock content, with node 1 and node n-2 outside the fields'
// ranges.
constexpr double abscissae[] = {-10, -5, 0.5, 50, 100, 150};
constexpr const char* table_names[] = {
    "cold-dg.nod", "cold-om-fine.nod", "cold-sg-fine.nod", "cold-rock.nod", "cold-dg-rock.nod",
    "hot-dg.nod",  "hot-om-fine.nod",  "hot-sg-fine.nod",  "hot-rock.nod",  "hot-dg-rock.nod"};
}  // namespace

void write_node_table(const std::filesystem::path& file, double base_k) {
  write_node_table(file, base_k, {std::begin(abscissae), std::end(abscissae)});
}

void write_node_table(const std::filesystem::path& file, double base_k,
                      const std::vector<double>& nodes) {
  std::ofstream out(file, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  const auto node_count = static_cast<int>(nodes.size());
  out << node_count << " nodes\r\nabscissae\r\n";
  for (double x : nodes) out << format_shortest(x) << ' ';
  out << "\r\nK per node, then the level\r\n";
  for (int j = 1; j <= 15; ++j) {
    for (int i = 0; i < node_count; ++i) out << format_shortest(base_k + 0.001 * j) << ' ';
    out << format_shortest(j / 16.0) << "\r\n";
  }
}

void write_node_tables(const std::filesystem::path& directory) {
  for (const char* name : table_names) write_node_table(directory / name, 0.010);
}

void write_disjoint_om_table(const std::filesystem::path& directory) {
  write_node_table(directory / "cold-om-fine.nod", 0.050);
}

}  // namespace orvel::testing
