// Running the built orvel-cli in a working directory and collecting what it printed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/results/node_table_fixture.h"

namespace orvel::testing {

struct cli_run {
  int exit_code = -1;  // -1: ended by a signal or killed at the time limit
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct cli_options {
  std::filesystem::path stdout_file;      // where stdout goes instead of being collected
  std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE in bytes
  std::chrono::seconds time_limit{120};   // then the program is killed
};

// An orvel-cli started in the background.
class cli_process {
 public:
  cli_process(const std::filesystem::path& working_directory,
              const std::vector<std::string>& arguments, const cli_options& options = {});
  // Kills the program when it is still running.
  ~cli_process();
  cli_process(const cli_process&) = delete;
  cli_process& operator=(const cli_process&) = delete;

  void send(int signal);
  // Waits for the end, at most the time limit.
  cli_run finish();

 private:
  scratch_directory capture_;
  cli_options options_;
  pid_t child_ = -1;
  std::chrono::steady_clock::time_point deadline_;
};

cli_run run_cli(const std::filesystem::path& working_directory,
                const std::vector<std::string>& arguments, const cli_options& options = {});

}  // namespace orvel::testing
