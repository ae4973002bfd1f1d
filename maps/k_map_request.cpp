#include "maps/k_map_request.h"

#include <algorithm>

#include "engine/errors.h"

namespace orvel::maps {

void check_request(const k_map_request& request) {
  const map_settings& settings = request.settings;
  check_settings(settings);
  const std::vector<layer> read = layers_read(settings);
  const std::size_t per_layer = std::max<std::size_t>(settings.depths.size(), 1);
  for (layer which : all_layers) {
    const auto& rasters = request.rasters[static_cast<int>(which)];
    const std::string name(layer_name(which));
    const bool wanted = std::find(read.begin(), read.end(), which) != read.end();
    if (!wanted) {
      if (!rasters.empty()) {
        throw format_error("the " + name + " layer is given, but this map does not read it");
      }
      continue;
    }
    if (rasters.empty()) throw format_error("no raster given for the " + name + " layer");
    if (rasters.size() != per_layer) {
      throw format_error("the " + name + " layer has " + std::to_string(rasters.size()) +
                         " rasters for " + std::to_string(per_layer) + " depth intervals");
    }
    for (const std::string& raster : rasters) {
      if (raster.empty()) throw format_error("an empty raster name for the " + name + " layer");
    }
  }
  const bool per_cell = settings.climate == map_climate::per_cell;
  if (per_cell && request.climate_raster.empty()) {
    throw format_error("no climate raster given for a per-cell climate");
  }
  if (!per_cell && !request.climate_raster.empty()) {
    throw format_error("a climate raster is given for a map of one climate");
  }
  if (request.k_output.empty()) throw format_error("no K output file given");
  if (request.qa_output == request.k_output) {
    throw format_error("the K and QA outputs are the same file, " + request.k_output);
  }
}

}  // namespace orvel::maps
