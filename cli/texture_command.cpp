// orvel-cli texture: Dg and Sg from the sand, loam and clay percentages.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "engine/number_text.h"
#include "engine/texture.h"

namespace orvel::cli {

namespace {

struct texture_options {
  double sand = 0;
  double clay = 0;
  double loam = 0;
  bool loam_given = false;
  bool json = false;
};

void run_texture(const texture_options& options) {
  calculator_texture texture{options.sand, options.loam, options.clay};
  if (!options.loam_given) {
    const auto derived = derive_calculator_texture(options.sand, options.clay);
    if (!derived) throw command_declined(texture_refusal_message);
    texture = *derived;
  }
  const dg_sg result = texture_to_dg_sg(texture.sand, texture.loam, texture.clay);
  if (options.json) {
    const nlohmann::ordered_json json = {{"sand", texture.sand},
                                         {"loam", texture.loam},
                                         {"clay", texture.clay},
                                         {"dg", result.dg},
                                         {"sg", result.sg}};
    std::cout << json_text(json) << '\n';
  } else {
    std::cout << "Dg " << format_shortest(result.dg) << "\nSg " << format_shortest(result.sg)
              << '\n';
  }
}

}  // namespace

void add_texture_command(CLI::App& app) {
  auto options = std::make_shared<texture_options>();
  CLI::App* command =
      app.add_subcommand("texture", "Convert sand, loam and clay percentages into Dg and Sg");
  add_number_option(*command, "--sand", options->sand, "Sand content, %")->required();
  add_number_option(*command, "--clay", options->clay, "Clay content, %")->required();
  CLI::Option* loam = add_number_option(
      *command, "--loam", options->loam,
      "Loam content, %. Given: the three values are used as they are, as in a soil list. "
      "Left out: loam is 100 - sand - clay, as in the calculator window");
  command->add_flag("--json", options->json,
                    "Print one JSON object with sand, loam, clay, dg and sg");
  command->footer(
      "Dg is the mean and Sg the standard deviation of the class values (sand -0.5, loam -2, "
      "clay -3.5, log units) weighted by the percentages over 100. Without --loam the texture "
      "is refused (exit code 3) unless sand, loam and clay add up to 100.");
  command->callback([options, loam] {
    options->loam_given = loam->count() > 0;
    run_texture(*options);
  });
}

}  // namespace orvel::cli
