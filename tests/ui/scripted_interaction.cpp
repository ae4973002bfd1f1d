#include "tests/ui/scripted_interaction.h"

#include <gtest/gtest.h>

#include "ui/current_directory.h"

namespace orvel::testing {

namespace {
std::optional<QString> next_answer(std::deque<std::optional<QString>>& answers,
                                   const char* dialog) {
  if (answers.empty()) {
    ADD_FAILURE() << "the " << dialog << " dialog opened without a scripted answer";
    return std::nullopt;
  }
  const bool cancelled = !answers.front().has_value();
  const QString chosen = answers.front().value_or(QString());
  answers.pop_front();
  if (cancelled) return std::nullopt;
  return chosen;
}
}  // namespace

void scripted_interaction::show_message(QWidget*, const QString& text) {
  messages.push_back(text);
  if (on_message) on_message(text);
}

std::optional<QString> scripted_interaction::choose_file_to_open(
    QWidget*, const file_dialog_request& request) {
  open_requests.push_back(request);
  if (while_dialog_open) while_dialog_open();
  return next_answer(open_answers, "open");
}

std::optional<QString> scripted_interaction::choose_file_to_save(
    QWidget*, const file_dialog_request& request) {
  save_requests.push_back(request);
  if (while_dialog_open) while_dialog_open();
  return next_answer(save_answers, "save");
}

bool scripted_interaction::start_detached(const QString& program, const QStringList& arguments,
                                          std::function<void(const QString&)> failed) {
  started.push_back({program, arguments, current_directory_text(), std::move(failed)});
  return programs_start;
}

}  // namespace orvel::testing
