// The output rasters of a map: tiled, compressed GeoTIFF files written under a temporary name in
// the output's folder and renamed to their own name only when they are complete, so that a run
// that fails or is killed leaves nothing under the final name.
#pragma once

#include <gdal_priv.h>

#include <filesystem>
#include <string>
#include <vector>

#include "maps/raster_inputs.h"

namespace orvel::maps {

// Outputs are tiled in squares of this side.
inline constexpr int tile_side = 256;

class output_raster {
 public:
  // Reserves a temporary file next to `path` and creates there a GeoTIFF of the grid with
  // `bands` bands of `type`. `role` names the output in messages ("K output"). Throws file_error
  // when the folder does not take the file, or format_error when `path` is a folder or anything
  // else that is not a regular file, or `inputs` holds it.
  output_raster(std::string role, const std::filesystem::path& path, const raster_grid& grid,
                int bands, GDALDataType type, unsigned compression_threads,
                const std::vector<input_raster>& inputs);
  // Removes the temporary file unless it was committed.
  ~output_raster();
  output_raster(const output_raster&) = delete;
  output_raster& operator=(const output_raster&) = delete;

  GDALDataset& dataset() { return *dataset_; }

  // Writes the window's cells of every band, band after band, row by row.
  void write(const window& area, GDALDataType type, void* values);
  // Writes the tiles done so far to the file, so they do not pile up in memory.
  void flush();
  // Closes the file and gives it its final name, replacing any file of that name.
  void commit();

 private:
  void create(const raster_grid& grid, int bands, GDALDataType type, unsigned compression_threads);
  [[noreturn]] void fail(const std::string& what);

  std::string role_;
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  GDALDatasetUniquePtr dataset_;
  bool committed_ = false;
};

}  // namespace orvel::maps
