// A soil list of 1000 soils through the batch: two node table loads and two statistics
// computations per soil. The target is at least 300 soils per second on one core; the figure is
// the items_per_second counter.
//
// The node tables come from the folder in ORVEL_TABLES, or else from the shipped tables in data/.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/number_text.h"
#include "engine/query_state.h"
#include "engine/text_file.h"
#include "results/soil_list.h"

namespace {

constexpr int soil_count = 1000;

std::filesystem::path table_directory() {
  if (const char* chosen = std::getenv("ORVEL_TABLES"); chosen && *chosen) return chosen;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

// Textures spread over the texture triangle, organic matter 0..8 % and rock 0..40 %, so that
// both rock classes and every node interval are visited.
std::string soil_list_text() {
  std::string text;
  for (int i = 0; i < soil_count; ++i) {
    const double sand = 5 + (i * 37) % 80;
    const double clay = 5 + (i * 53) % (95 - static_cast<int>(sand));
    const double loam = 100 - sand - clay;
    const double om = (i * 7 % 81) / 10.0;
    const double rock = (i * 11) % 41;
    for (double v : {sand, loam, clay, om, rock}) text += orvel::format_fixed(v, 2, 0) + ' ';
    text += "soil-" + std::to_string(i + 1) + "\r\n";
  }
  return text;
}

void soil_list_of_1000_soils(benchmark::State& state) {
  const auto tables = table_directory();
  if (!std::filesystem::exists(tables / "cold-dg.nod")) {
    state.SkipWithError(("no node tables in " + tables.string()).c_str());
    return;
  }
  const auto scratch = std::filesystem::temp_directory_path() / "orvel-batch-bench";
  std::filesystem::create_directories(scratch);
  {
    orvel::text_file_writer list(scratch / "soils.dat");
    list.write(soil_list_text());
    list.close();
  }
  auto query = std::make_unique<orvel::query_state>();
  query->table_directory = tables;
  query->fixed_seed = 1;
  for (auto _ : state) {
    orvel::process_soil_list(*query, scratch / "soils.dat", scratch / "result.xls");
  }
  state.SetItemsProcessed(state.iterations() * soil_count);
  std::filesystem::remove_all(scratch);
}
BENCHMARK(soil_list_of_1000_soils)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace

BENCHMARK_MAIN();
