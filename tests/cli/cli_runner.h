// Running the built orvel-cli in a working directory and collecting what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvel::testing {

struct cli_run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

cli_run run_cli(const std::filesystem::path& working_directory,
                const std::vector<std::string>& arguments);

}  // namespace orvel::testing
