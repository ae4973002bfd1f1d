// The general error handler. Every user command runs through run_command: an exception that
// escapes it ends the command there, its text is shown in a message box, and the program stays
// usable. No exception ever reaches Qt's event loop.
#pragma once

#include <QString>
#include <exception>
#include <functional>

#include "ui/user_interaction.h"

class QAbstractButton;
class QWidget;

namespace orvel {

// The text shown for an exception that ended a command.
QString error_message_text(std::exception_ptr error);

void run_command(user_interaction& ui, QWidget* parent,
                 const std::function<void()>& command) noexcept;

// Runs `command` through run_command whenever the button is clicked; errors are shown over the
// button's window.
void connect_command(QAbstractButton* button, user_interaction& ui, std::function<void()> command);

}  // namespace orvel
