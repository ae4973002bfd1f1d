#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/maps/test_rasters.h"
#include "tests/results/node_table_fixture.h"

namespace orvel {
namespace {

using testing::cli_run;
using testing::raster_layout;

const std::vector<std::string> inputs = {"cfvo.tif", "clay.tif", "sand.tif", "soc.tif"};

// A working folder with the fixture tables and a 3 x 2 map of sand, clay, soc and cfvo.
class map_command : public ::testing::Test {
 protected:
  map_command() {
    std::filesystem::create_directory(work / "tables");
    testing::write_fixture_tables(work / "tables");
    const raster_layout layout{.columns = 3, .rows = 2};
    testing::write_raster(work / "sand.tif", layout, {400, 420, -32768, 250, 600, 100});
    testing::write_raster(work / "clay.tif", layout, {200, 180, 200, 300, 100, 500});
    testing::write_raster(work / "soc.tif", layout, {150, 120, 150, 300, 60, 90});
    testing::write_raster(work / "cfvo.tif", layout, {50, 120, 50, 0, 300, 80});
  }

  cli_run run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "map");
    return testing::run_cli(work.path(), arguments);
  }

  // Everything in the working folder apart from the inputs and the tables.
  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const std::string& name : testing::files_in(work.path())) {
      if (name != "tables" && std::find(inputs.begin(), inputs.end(), name) == inputs.end() &&
          name.find("extra") == std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }

  testing::scratch_directory work;
};

const std::vector<std::string> soil_grid_layers = {"--sand",    "sand.tif", "--clay",   "clay.tif",
                                                   "--soc",     "soc.tif",  "--cfvo",   "cfvo.tif",
                                                   "--climate", "warm",     "--tables", "tables"};

std::vector<std::string> with(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

TEST_F(map_command, writes_the_k_and_qa_maps_and_says_so) {
  const cli_run result =
      run(with(soil_grid_layers, {"--out", "K.tif", "--qa", "QA.tif", "--jobs", "2"}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "K map written to K.tif: 3 x 2 cells, 5 with K\nQA map written to QA.tif\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"K.tif", "QA.tif"}));
  const std::vector<double> qa = testing::read_band(work / "QA.tif");
  EXPECT_EQ(qa, (std::vector<double>{4, 4 | 2, 128, 4, 4 | 2, 4}));
}

// Makes an extra raster for a case that needs one.
using setup = void (*)(const std::filesystem::path& folder);

struct error_case {
  const char* name;
  std::vector<std::string> arguments;  // after the four layers and the climate
  int exit_code;
  std::string message;  // the start of stderr
  setup prepare = nullptr;
};
void PrintTo(const error_case& c, std::ostream* os) {
  *os << c.name;
}

class map_command_error : public map_command, public ::testing::WithParamInterface<error_case> {};

TEST_P(map_command_error, ends_with_one_line_naming_the_cause_and_leaves_no_output) {
  const error_case& c = GetParam();
  if (c.prepare) c.prepare(work.path());
  std::vector<std::string> arguments = soil_grid_layers;
  for (const std::string& argument : c.arguments) {
    const auto replaced =
        std::find(arguments.begin(), arguments.end(), argument.substr(0, argument.find('=')));
    if (argument.find('=') != std::string::npos && replaced != arguments.end()) {
      *(replaced + 1) = argument.substr(argument.find('=') + 1);
    } else {
      arguments.push_back(argument);
    }
  }
  const cli_run result = run(arguments);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
  const std::string first_line = result.err.substr(0, result.err.find('\n'));
  EXPECT_EQ(result.err.find('\n'), result.err.size() - (c.exit_code == 2 ? 39 : 1))
      << "one line of error, and for a usage error the hint to --help";
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(outputs(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    cases, map_command_error,
    ::testing::Values(
        error_case{"a_missing_raster",
                   {"--sand=missing.tif", "--out", "K.tif"},
                   1,
                   "cannot open the sand raster 'missing.tif': missing.tif: No such file or "
                   "directory"},
        error_case{"a_raster_on_another_grid",
                   {"--clay=extra.tif", "--out", "K.tif"},
                   1,
                   "the clay raster 'extra.tif' is not on the grid of the sand raster "
                   "'sand.tif': 3 x 3 cells against 3 x 2 cells",
                   [](const std::filesystem::path& folder) {
                     testing::write_raster(folder / "extra.tif", {.columns = 3, .rows = 3},
                                           std::vector<double>(9, 200));
                   }},
        error_case{"a_raster_shifted_by_one_cell",
                   {"--cfvo=extra.tif", "--out", "K.tif"},
                   1,
                   "the cfvo raster 'extra.tif' is not on the grid of the sand raster "
                   "'sand.tif': origin 500250, 5200000, cell size 250 x -250 against origin "
                   "500000, 5200000, cell size 250 x -250",
                   [](const std::filesystem::path& folder) {
                     testing::write_raster(folder / "extra.tif",
                                           {.columns = 3, .rows = 2, .origin_x = 500250},
                                           std::vector<double>(6, 50));
                   }},
        error_case{"a_raster_in_another_coordinate_system",
                   {"--soc=extra.tif", "--out", "K.tif"},
                   1,
                   "the soc raster 'extra.tif' is not on the grid of the sand raster "
                   "'sand.tif': another coordinate system",
                   [](const std::filesystem::path& folder) {
                     testing::write_raster(folder / "extra.tif",
                                           {.columns = 3, .rows = 2, .epsg = 32633},
                                           std::vector<double>(6, 150));
                   }},
        error_case{"a_layer_of_three_bands",
                   {"--clay=extra.tif", "--out", "K.tif"},
                   1,
                   "the clay raster 'extra.tif' has 3 bands; a layer is one band",
                   [](const std::filesystem::path& folder) {
                     testing::write_raster(folder / "extra.tif",
                                           {.columns = 3, .rows = 2, .bands = 3},
                                           std::vector<double>(6, 200));
                   }},
        error_case{"a_layer_of_complex_numbers",
                   {"--clay=extra.tif", "--out", "K.tif"},
                   1,
                   "the clay raster 'extra.tif' holds CInt16 values; a layer holds real numbers",
                   [](const std::filesystem::path& folder) {
                     testing::write_raster(folder / "extra.tif",
                                           {.columns = 3, .rows = 2, .type = GDT_CInt16},
                                           std::vector<double>(6, 200));
                   }},
        error_case{"a_climate_raster_that_is_missing",
                   {"--climate=zones.tif", "--out", "K.tif"},
                   1,
                   "cannot open the climate raster 'zones.tif'"},
        error_case{"an_output_in_a_missing_folder",
                   {"--out", "maps/K.tif"},
                   1,
                   "cannot write the K output 'maps/K.tif': No such file or directory"},
        error_case{"a_qa_output_in_a_missing_folder",
                   {"--out", "K.tif", "--qa", "maps/QA.tif"},
                   1,
                   "cannot write the QA output 'maps/QA.tif': No such file or directory"},
        error_case{"an_output_that_is_an_input",
                   {"--out", "soc.tif"},
                   1,
                   "the K output 'soc.tif' is also the soc raster"},
        error_case{"an_output_that_is_a_folder",
                   {"--out", "tables"},
                   1,
                   "the K output 'tables' is a folder"},
        error_case{"an_output_that_is_a_device",
                   {"--out", "/dev/null"},
                   1,
                   "the K output '/dev/null' is not a regular file"},
        error_case{"missing_node_tables",
                   {"--tables=nowhere", "--out", "K.tif"},
                   1,
                   "nowhere/hot-dg.nod: cannot open for reading: No such file or directory"},
        error_case{"levels_that_fall",
                   {"--out", "K.tif", "--levels", "0.9,0.5"},
                   2,
                   "--levels: the quantile level 0.5 does not rise above 0.9"},
        error_case{"a_level_of_1",
                   {"--out", "K.tif", "--levels", "0.5,1"},
                   2,
                   "--levels: the quantile level 1 lies outside 0 < level < 1"},
        error_case{"a_level_that_is_no_number",
                   {"--out", "K.tif", "--levels", "0.5,P90"},
                   2,
                   "--levels: 'P90' is not a decimal number"},
        error_case{"a_scale_without_a_factor",
                   {"--out", "K.tif", "--scale", "sand"},
                   2,
                   "--scale: 'sand' is not NAME=FACTOR"},
        error_case{"a_scale_of_an_unknown_layer",
                   {"--out", "K.tif", "--scale", "loam=0.1"},
                   2,
                   "--scale: 'loam' is not a layer (sand, silt, clay, soc, om or cfvo)"},
        error_case{"a_scale_of_a_layer_not_read",
                   {"--out", "K.tif", "--scale", "silt=0.1"},
                   2,
                   "--scale: the map reads no silt layer"},
        error_case{"a_negative_scale",
                   {"--out", "K.tif", "--scale", "soc=-0.01"},
                   2,
                   "--scale: the scale factor of soc, -0.01, is not a positive number"},
        error_case{"depths_with_one_raster_per_layer",
                   {"--out", "K.tif", "--depths", "0-5,5-15"},
                   2,
                   "--sand: 1 raster for the 2 depth intervals of --depths"},
        error_case{"a_depth_that_is_no_interval",
                   {"--out", "K.tif", "--depths", "0-5,15"},
                   2,
                   "--depths: '15' is not a depth interval like 0-5"},
        error_case{"organic_carbon_and_organic_matter",
                   {"--out", "K.tif", "--om", "soc.tif"},
                   2,
                   "--soc excludes --om"},
        error_case{"the_same_file_for_k_and_qa",
                   {"--out", "K.tif", "--qa", "K.tif"},
                   2,
                   "the K and QA outputs are the same file, K.tif"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(map_command, keeps_an_earlier_output_when_the_map_fails) {
  testing::write_bytes(work / "K.tif", "an earlier map");
  const cli_run result = run(with(soil_grid_layers, {"--out", "K.tif", "--levels", "0.5,0.5"}));
  EXPECT_EQ(result.exit_code, 2);
  const cli_run failed = run(with(soil_grid_layers, {"--out", "K.tif", "--silt", "missing.tif"}));
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(testing::file_bytes(work / "K.tif"), "an earlier map");
  EXPECT_EQ(outputs(), std::vector<std::string>{"K.tif"});
}

}  // namespace
}  // namespace orvel
