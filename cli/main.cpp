// orvel-cli: ORVEL's queries, soil list batch and texture conversion without a window.
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"

int main(int argc, char** argv) {
  using namespace orvel::cli;
  CLI::App app(
      "ORVEL estimates the soil erodibility factor K of a soil as a probability distribution, "
      "from the quantile-regression node tables of its site condition. orvel-cli runs its "
      "queries, soil lists and texture conversion from the command line.",
      "orvel-cli");
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 done; 1 an error (its message on stderr; a batch keeps the rows done); "
      "2 a mistake on the command line; 3 no result: the INTERSECTION found no distribution, "
      "or the texture does not add up to 100.\n"
      "Run 'orvel-cli COMMAND --help' for the options of a command.");

  add_query_command(app);
  add_batch_command(app);
  add_texture_command(app);
  add_build_tables_command(app);
  add_map_command(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is reported this way too, with the exit code 0.
    const int code = app.exit(e);
    return code == 0 ? exit_success : exit_usage;
  } catch (const command_declined& e) {
    std::cout.flush();
    print_text(std::cerr, e.what());
    return exit_declined;
  } catch (const std::exception& e) {
    std::cout.flush();
    print_text(std::cerr, e.what());
    return exit_error;
  }
  return exit_success;
}
