#include "maps/raster_outputs.h"

#include <cpl_string.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "engine/errors.h"

namespace orvel::maps {

namespace {

std::string quoted(const std::filesystem::path& path) {
  std::string text(1, '\'');
  text += path.string();
  text += '\'';
  return text;
}

// Creates a new, empty file next to `path` under a name no other file has, readable as the
// process's permission mask allows, and returns its name.
std::filesystem::path reserve_temporary(const std::filesystem::path& path,
                                        const std::string& role) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        folder / (path.filename().string() + ".partial-" + std::to_string(random() % 1000000000));
    const int file = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file >= 0) {
      close(file);
      return candidate;
    }
    if (errno != EEXIST) {
      throw file_error("cannot write the " + role + " " + quoted(path) + ": " +
                       std::strerror(errno));
    }
  }
  throw file_error("cannot write the " + role + " " + quoted(path) +
                   ": no free temporary name in its folder");
}

}  // namespace

output_raster::output_raster(std::string role, const std::filesystem::path& path,
                             const raster_grid& grid, int bands, GDALDataType type,
                             unsigned compression_threads, const std::vector<input_raster>& inputs)
    : role_(std::move(role)), path_(path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw format_error("the " + role_ + " " + quoted(path) + " is a folder");
  }
  // Only a file is replaced: never a device, a pipe or a socket of that name.
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    throw format_error("the " + role_ + " " + quoted(path) + " is not a regular file");
  }
  for (const input_raster& input : inputs) {
    if (std::filesystem::equivalent(path, input.name, error)) {
      throw format_error("the " + role_ + " " + quoted(path) + " is also the " + input.role +
                         " raster");
    }
  }
  temporary_ = reserve_temporary(path, role_);
  try {
    create(grid, bands, type, compression_threads);
  } catch (...) {
    std::filesystem::remove(temporary_, error);
    throw;
  }
}

void output_raster::create(const raster_grid& grid, int bands, GDALDataType type,
                           unsigned compression_threads) {
  register_gdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (driver == nullptr) fail("GDAL has no GeoTIFF driver");
  const std::string block = std::to_string(tile_side);
  const bool floating = GDALDataTypeIsFloating(type);
  CPLStringList options;
  options.SetNameValue("TILED", "YES");
  options.SetNameValue("BLOCKXSIZE", block.c_str());
  options.SetNameValue("BLOCKYSIZE", block.c_str());
  options.SetNameValue("COMPRESS", "DEFLATE");
  options.SetNameValue("PREDICTOR", floating ? "3" : "2");
  options.SetNameValue("INTERLEAVE", "BAND");
  options.SetNameValue("BIGTIFF", "IF_SAFER");
  options.SetNameValue("NUM_THREADS", std::to_string(std::max(1u, compression_threads)).c_str());
  CPLErrorReset();
  dataset_.reset(
      driver->Create(temporary_.c_str(), grid.columns, grid.rows, bands, type, options.List()));
  if (!dataset_) fail(last_gdal_message("GDAL cannot create it"));
  if (grid.georeferenced) {
    std::array<double, 6> transform = grid.transform;
    dataset_->SetGeoTransform(transform.data());
  }
  if (!grid.coordinate_system.empty()) {
    dataset_->SetProjection(grid.coordinate_system.c_str());
  }
}

output_raster::~output_raster() {
  dataset_.reset();
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    std::filesystem::remove(temporary_.string() + ".aux.xml", ignored);
  }
}

void output_raster::fail(const std::string& what) {
  throw file_error("cannot write the " + role_ + " " + quoted(path_) + ": " + what);
}

void output_raster::write(const window& area, GDALDataType type, void* values) {
  CPLErrorReset();
  if (dataset_->RasterIO(GF_Write, area.column, area.row, area.columns, area.rows, values,
                         area.columns, area.rows, type, dataset_->GetRasterCount(), nullptr, 0, 0,
                         0, nullptr) != CE_None) {
    fail(last_gdal_message("write error"));
  }
}

void output_raster::flush() {
  CPLErrorReset();
  dataset_->FlushCache(false);
  if (CPLGetLastErrorType() == CE_Failure) fail(last_gdal_message("write error"));
}

void output_raster::commit() {
  CPLErrorReset();
  dataset_.reset();
  if (CPLGetLastErrorType() == CE_Failure) fail(last_gdal_message("write error"));
  std::error_code error;
  std::filesystem::rename(temporary_, path_, error);
  if (error) fail(error.message());
  committed_ = true;
}

}  // namespace orvel::maps
