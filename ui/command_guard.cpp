#include "ui/command_guard.h"

#include <QAbstractButton>
#include <cstdio>

namespace orvel {

QString error_message_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return QString::fromLocal8Bit(failure.what());
  } catch (...) {
    return QStringLiteral("An unknown error ended the command.");
  }
}

void run_command(user_interaction& ui, QWidget* parent,
                 const std::function<void()>& command) noexcept {
  std::exception_ptr failure;
  try {
    command();
    return;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    ui.show_message(parent, error_message_text(failure));
  } catch (...) {
    // The message box itself failed (out of memory): the error can only go to the console.
    std::fputs(error_message_text(failure).toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
  }
}

void connect_command(QAbstractButton* button, user_interaction& ui, std::function<void()> command) {
  QObject::connect(
      button, &QAbstractButton::clicked, button,
      [button, &ui, command = std::move(command)] { run_command(ui, button->window(), command); });
}

}  // namespace orvel
