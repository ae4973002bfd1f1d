// The subcommands of orvel-cli. Each lives in its own source file and registers itself with one
// add_*_command call in main.cpp: a new subcommand is one new source file, its declaration here
// and one registration line.
//
// How a subcommand ends, and the exit code main.cpp makes of it:
//   - its callback returns normally: the work is done                               -> 0
//   - it throws command_declined: the engine gave an outcome that is no result (the
//     INTERSECTION found no distribution, the calculator refused a texture); main prints the
//     text on stderr                                                                 -> 3
//   - an orvel_error (engine/errors.h) or another exception escapes: main prints its text on
//     stderr                                                                         -> 1
//   - the command line is wrong: CLI11 reports it, or the subcommand throws
//     CLI::ValidationError                                                           -> 2
// Results go to stdout, messages to stderr.
#pragma once

#include <stdexcept>

#include <CLI/CLI.hpp>

namespace orvel::cli {

enum exit_code : int {
  exit_success = 0,
  exit_error = 1,
  exit_usage = 2,
  exit_declined = 3,
};

// An outcome that is not an error but leaves no result; what() is the text for the user.
class command_declined : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void add_query_command(CLI::App& app);
void add_batch_command(CLI::App& app);
void add_texture_command(CLI::App& app);
void add_build_tables_command(CLI::App& app);
void add_map_command(CLI::App& app);

}  // namespace orvel::cli
