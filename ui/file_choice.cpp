#include "ui/file_choice.h"

#include "ui/current_directory.h"
#include "ui/path_text.h"

namespace orvel {

std::optional<QString> choose_file(user_interaction& ui, QWidget* parent, file_choice choice,
                                   file_dialog_request request) {
  if (request.default_extension.startsWith(QLatin1Char('.'))) {
    request.default_extension.remove(0, 1);
  }
  current_directory_guard working_directory;
  const std::optional<QString> chosen = choice == file_choice::save
                                            ? ui.choose_file_to_save(parent, request)
                                            : ui.choose_file_to_open(parent, request);
  if (!chosen) return std::nullopt;
  return with_default_extension(trimmed_name(*chosen), request.default_extension);
}

}  // namespace orvel
