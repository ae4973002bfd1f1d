// The user_interaction of the program: Qt message boxes and file dialogs, and QProcess for the
// external program.
#pragma once

#include "ui/user_interaction.h"

namespace orvel {

class qt_user_interaction final : public user_interaction {
 public:
  void show_message(QWidget* parent, const QString& text) override;
  std::optional<QString> choose_file_to_open(QWidget* parent,
                                             const file_dialog_request& request) override;
  std::optional<QString> choose_file_to_save(QWidget* parent,
                                             const file_dialog_request& request) override;
  bool start_detached(const QString& program, const QStringList& arguments,
                      std::function<void(const QString& what_happened)> failed) override;
};

// The filter as Qt's file dialog reads it: "input soil data files (*.dat)". The mask "*.*" means
// every file, also files without an extension.
QString qt_filter_text(const file_filter& filter);

// Message texts use CR LF between lines; a message box breaks lines at LF alone.
QString message_box_text(const QString& text);

}  // namespace orvel
