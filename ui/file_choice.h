// A file dialog as the windows use it: the current directory is as it was afterwards, and the
// chosen path comes back trimmed and with the default extension when its name has none.
#pragma once

#include <QString>
#include <optional>

#include "ui/user_interaction.h"

class QWidget;

namespace orvel {

enum class file_choice { open, save };

std::optional<QString> choose_file(user_interaction& ui, QWidget* parent, file_choice choice,
                                   file_dialog_request request);

}  // namespace orvel
