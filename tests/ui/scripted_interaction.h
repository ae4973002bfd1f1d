// The user in the window tests: answers the file dialogs from a script, records every message and
// program start, and can run a check while a message box would be open.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/user_interaction.h"

namespace orvel::testing {

struct started_program {
  QString program;
  QStringList arguments;
  std::string directory;  // the current directory at the start
  // Tells the program that started it that it failed after its start ("it ended with exit code 3").
  std::function<void(const QString&)> fail;
};

class scripted_interaction : public user_interaction {
 public:
  // Answers of the next dialogs, in order; nullopt cancels.
  std::deque<std::optional<QString>> open_answers;
  std::deque<std::optional<QString>> save_answers;
  // Whether the next program starts succeed.
  bool programs_start = true;
  // Runs while the message box is open, before it is dismissed.
  std::function<void(const QString&)> on_message;
  // Runs while a file dialog is open.
  std::function<void()> while_dialog_open;

  std::vector<QString> messages;
  std::vector<file_dialog_request> open_requests;
  std::vector<file_dialog_request> save_requests;
  std::vector<started_program> started;

  void show_message(QWidget* parent, const QString& text) override;
  std::optional<QString> choose_file_to_open(QWidget* parent,
                                             const file_dialog_request& request) override;
  std::optional<QString> choose_file_to_save(QWidget* parent,
                                             const file_dialog_request& request) override;
  bool start_detached(const QString& program, const QStringList& arguments,
                      std::function<void(const QString&)> failed) override;
};

}  // namespace orvel::testing
