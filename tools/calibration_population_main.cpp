// Writes the illustrative calibration population as a soil dataset CSV.
#include <exception>
#include <iostream>

#include "tables/calibration_population.h"
#include "tables/soil_dataset.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvel-calibration-population OUT.csv\n"
                 "Writes the illustrative calibration population of the shipped node tables.\n";
    return 2;
  }
  try {
    orvel::write_soil_dataset(argv[1], orvel::generate_calibration_population());
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
