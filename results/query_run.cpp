#include "results/query_run.h"
