// The 1000-soil batch of batch_bench, run once the window toolkit has started, as the windows
// run it. It should match batch_bench's one-job rate within 20 %: the toolkit leaves processor
// state behind that once made the statistics ten times slower.
#include <QApplication>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/soil_list_fixture.h"
#include "engine/query_state.h"
#include "results/soil_list.h"

namespace {

void soil_list_of_1000_soils_after_the_window_toolkit(benchmark::State& state) {
  const orvel::bench::soil_list_files files;
  auto query = std::make_unique<orvel::query_state>();
  query->table_directory = orvel::bench::table_directory();
  query->fixed_seed = 1;
  for (auto _ : state) {
    orvel::process_soil_list(*query, files.soils(), files.result(),
                             {.jobs = 1, .progress = nullptr});
  }
  state.SetItemsProcessed(state.iterations() * orvel::bench::soil_count);
}
BENCHMARK(soil_list_of_1000_soils_after_the_window_toolkit)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
