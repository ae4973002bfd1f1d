#include "results/soil_list.h"
