#include "tests/maps/test_rasters.h"

#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <mutex>

namespace orvel::testing {

namespace {
void register_drivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}
}  // namespace

void write_raster(const std::filesystem::path& file, const raster_layout& layout,
                  const std::vector<double>& values) {
  register_drivers();
  ASSERT_EQ(values.size(), static_cast<std::size_t>(layout.columns) * layout.rows);
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDatasetUniquePtr dataset(driver->Create(file.c_str(), layout.columns, layout.rows,
                                              layout.bands, layout.type, nullptr));
  ASSERT_NE(dataset, nullptr) << file;
  double transform[6] = {layout.origin_x,  layout.cell_size, 0, layout.origin_y, 0,
                         -layout.cell_size};
  dataset->SetGeoTransform(transform);
  OGRSpatialReference system;
  system.importFromEPSG(layout.epsg);
  dataset->SetSpatialRef(&system);
  for (int b = 1; b <= layout.bands; ++b) {
    GDALRasterBand* band = dataset->GetRasterBand(b);
    if (layout.nodata) band->SetNoDataValue(*layout.nodata);
    std::vector<double> copy = values;
    ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, layout.columns, layout.rows, copy.data(),
                             layout.columns, layout.rows, GDT_Float64, 0, 0, nullptr),
              CE_None);
  }
}

GDALDatasetUniquePtr open_raster(const std::filesystem::path& file) {
  register_drivers();
  return GDALDatasetUniquePtr(GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

template <class T>
std::vector<T> read(const std::filesystem::path& file, int band_number, GDALDataType type) {
  GDALDatasetUniquePtr dataset = open_raster(file);
  if (!dataset) {
    ADD_FAILURE() << "cannot open " << file;
    return {};
  }
  const int columns = dataset->GetRasterXSize();
  const int rows = dataset->GetRasterYSize();
  std::vector<T> values(static_cast<std::size_t>(columns) * rows);
  EXPECT_EQ(dataset->GetRasterBand(band_number)
                ->RasterIO(GF_Read, 0, 0, columns, rows, values.data(), columns, rows, type, 0, 0,
                           nullptr),
            CE_None);
  return values;
}

std::vector<double> read_band(const std::filesystem::path& file, int band) {
  return read<double>(file, band, GDT_Float64);
}

std::vector<float> read_float_band(const std::filesystem::path& file, int band) {
  return read<float>(file, band, GDT_Float32);
}

std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvel::testing
