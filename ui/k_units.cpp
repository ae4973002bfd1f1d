#include "ui/k_units.h"

namespace orvel {

double k_in_unit(double k_si, k_unit unit) {
  return unit == k_unit::si ? k_si : k_si / si_per_us_customary_k;
}

double density_in_unit(double density_si, k_unit unit) {
  return unit == k_unit::si ? density_si : density_si * si_per_us_customary_k;
}

const char* k_unit_symbols(k_unit unit) {
  return unit == k_unit::si ? "t ha h ha-1 MJ-1 mm-1" : "t ac h (100 ac ft tonf in)-1";
}

}  // namespace orvel
