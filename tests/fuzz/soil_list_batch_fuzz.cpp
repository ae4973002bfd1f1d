// The soil list batch on any list, with the shipped node tables: however the run ends, the result
// table holds its header and whole rows of twelve cells only, one for each soil done, and the
// query state is put back.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/errors.h"
#include "results/soil_list.h"
#include "results/soil_list_reader.h"
#include "tests/fuzz/fuzz_checks.h"

using namespace orvel;

namespace {

// Each soil runs the engine twice with a population of 10 000: a few soils are enough.
constexpr std::size_t max_lines = 4;

std::string first_lines(std::string text) {
  std::size_t end = 0;
  for (std::size_t line = 0; line < max_lines && end != std::string::npos; ++line) {
    end = text.find('\n', end == 0 ? 0 : end + 1);
  }
  if (end != std::string::npos) text.resize(end + 1);
  return text;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto state = [] {
    auto s = std::make_unique<query_state>();
    s->table_directory = ORVEL_DATA_DIR;
    s->fixed_seed = 1;
    return s;
  }();
  if (size == 0) return 0;
  const unsigned jobs = data[0] % 2 + 1;
  const std::string list =
      first_lines(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const auto list_path = fuzz::scratch_folder() / "soils.dat";
  const auto result_path = fuzz::scratch_folder() / "result.xls";
  std::ofstream(list_path, std::ios::binary | std::ios::trunc) << list;
  std::filesystem::remove(result_path);

  state->climate_condition = 3;
  bool failed = false;
  soil_list_result result;
  try {
    result = process_soil_list(*state, list_path, result_path, {.jobs = jobs, .progress = nullptr});
  } catch (const orvel_error&) {
    failed = true;
  }
  fuzz::check(!state->batch_mode && state->climate_condition == 3, "the state is put back");

  const std::string table = file_text(result_path);
  fuzz::check(table.size() >= 2 && table.substr(table.size() - 2) == "\r\n",
              "the table ends with a whole line");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < table.size(); ++lines) {
    const std::size_t end = table.find("\r\n", start);
    fuzz::check(end != std::string::npos, "every line ends with CR LF");
    const std::string_view line = std::string_view(table).substr(start, end - start);
    fuzz::check(std::count(line.begin(), line.end(), '\t') == 11, "every line has twelve cells");
    fuzz::check(line.find_first_of("\r\n") == std::string_view::npos, "a row is one line");
    start = end + 2;
  }
  if (!failed) {
    fuzz::check(lines == result.rows_written + 1, "one row for each soil done");
    fuzz::check(soil_list_reader(list, "").count_soils() == result.rows_written,
                "every soil of the list is done");
  }
  return 0;
}
