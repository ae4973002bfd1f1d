// What a raster K map is made from and where it goes. Checking a request needs no raster file, so
// callers can refuse a malformed one before they load the raster library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "maps/map_settings.h"

namespace orvel::maps {

// GDAL's progress function: the fraction done (0 to 1), a message or null, the caller's data.
// Returning 0 stops the map.
using progress_function = int (*)(double complete, const char* message, void* data);

struct k_map_request {
  // The rasters of each layer the settings read (layers_read): one per depth interval, or one
  // without depth intervals. Any raster GDAL opens. All inputs share one grid.
  std::array<std::vector<std::string>, layer_count> rasters;
  // The per-cell climate (1 cool, 2 warm), read when settings.climate is per_cell.
  std::string climate_raster;
  // GeoTIFF files to write: K, one Float32 band per level; QA (optional), one byte per cell.
  std::string k_output;
  std::string qa_output;
  map_settings settings;
  unsigned jobs = 0;  // threads; 0 for one per core
  bool cache = true;  // reuse the results of equal cells within a block
};

// Throws format_error naming the layer or output that is wrong: settings check_settings refuses,
// a layer read without rasters or with another number than the depth intervals, a layer given
// that the settings do not read, a missing or superfluous climate raster, no K output, or the QA
// output the same as the K output.
void check_request(const k_map_request& request);

struct k_map_summary {
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::uint64_t cells_with_k = 0;
  bool cancelled = false;  // the progress function stopped it; nothing was written
};

// Written into a K output where a cell has no K.
inline constexpr float k_nodata = -9999;

}  // namespace orvel::maps
