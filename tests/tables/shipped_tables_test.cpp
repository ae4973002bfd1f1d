// The shipped node tables are exactly what the builder makes of the calibration population.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/text_file.h"
#include "tools/calibration_population.h"
#include "tools/soil_dataset.h"
#include "tools/table_builder.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(ShippedTables, AreWhatTheBuilderMakesOfTheCalibrationPopulationReadBackFromCsv) {
  fs::path csv = fs::path(::testing::TempDir()) / "calibration_population.csv";
  write_soil_dataset(csv, generate_calibration_population());
  std::vector<built_node_table> tables = build_node_tables(read_soil_dataset(csv));
  ASSERT_EQ(tables.size(), 10u);
  for (const built_node_table& table : tables) {
    std::string shipped = read_text_file(fs::path(ORVEL_DATA_DIR) / table.file_name);
    EXPECT_TRUE(format_node_table(table) == shipped)
        << table.file_name << " differs from the rebuild; see data/README.md";
  }
}

}  // namespace
}  // namespace orvel
