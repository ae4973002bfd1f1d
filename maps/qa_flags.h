// The bit flags of a cell's quality byte. A cell without K carries no_k together with the flags
// of the steps it passed before it was given up.
#pragma once

#include <cstdint>

namespace orvel::maps {

enum qa_flag : std::uint8_t {
  qa_clamped = 1,            // a predictor was moved into its node table's usable range
  qa_rocky = 2,              // rock fragments >= 10 %: the rock and Dg tables
  qa_warm = 4,               // warm/temperate climate
  qa_union_fallback = 8,     // the INTERSECTION found no distribution; the UNION was used
  qa_texture_rescaled = 16,  // sand + silt + clay differed from 100 by more than 0.5
  qa_no_k = 128,             // no K: see cell_values in k_cells.h for the causes
};

// What every flag means, for the metadata of QA outputs.
inline constexpr const char* qa_flags_description =
    "1: a predictor was clamped to its node table; 2: rock fragments >= 10 %; 4: warm climate; "
    "8: INTERSECTION found no distribution, UNION used; 16: texture rescaled by more than 0.5 "
    "points; 128: no K (an input is nodata, the texture is off 100 by more than 3, the climate is "
    "not 1 or 2, or the engine raised an error)";

}  // namespace orvel::maps
