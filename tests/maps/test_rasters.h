// Small georeferenced rasters for the map tests, written and read with GDAL.
#pragma once

#include <gdal_priv.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::testing {

inline constexpr double soil_grids_nodata = -32768;

struct raster_layout {
  int columns = 0;
  int rows = 0;
  GDALDataType type = GDT_Int16;
  std::optional<double> nodata = soil_grids_nodata;
  double origin_x = 500000;
  double origin_y = 5200000;
  double cell_size = 250;
  int epsg = 32632;  // UTM zone 32 N
  int bands = 1;
};

// Writes a GeoTIFF whose every band holds `values` row by row (converted to the layout's type).
void write_raster(const std::filesystem::path& file, const raster_layout& layout,
                  const std::vector<double>& values);

// One band of a raster, row by row.
std::vector<double> read_band(const std::filesystem::path& file, int band = 1);
std::vector<float> read_float_band(const std::filesystem::path& file, int band = 1);

GDALDatasetUniquePtr open_raster(const std::filesystem::path& file);

// The files in a folder, by name, to see that a failed map left none behind.
std::vector<std::string> files_in(const std::filesystem::path& folder);

}  // namespace orvel::testing
