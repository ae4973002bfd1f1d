// Starting an external program on a file without waiting for it; the program lives on
// independently. "notepad.exe" stands for the platform's text viewer.
#pragma once

#include <QString>
#include <QStringList>

#include "ui/user_interaction.h"

class QWidget;

namespace orvel {

inline constexpr const char* text_viewer_name = "notepad.exe";

struct program_start {
  QString program;
  QStringList arguments;
};

// What is started for `program` with `parameters` on this platform: the text viewer name becomes
// xdg-open on Linux, "open -t" on macOS and stays notepad.exe on Windows; any other program is
// started as named.
program_start platform_program_start(const QString& program, const QStringList& parameters);

// Starts `program` with the non-empty extra arguments and the file argument. With `quote` the file
// argument is passed as one argument whatever blanks it holds; without, it is split at blanks.
// For a program named with a directory, the current directory is that directory while the program
// starts, and is restored afterwards. Throws orvel_error when the program cannot be started; a
// program that fails after its start is reported later through the general error handler, over
// `parent` while it exists. Both messages name the file with its full path.
void run_external_program(user_interaction& ui, QWidget* parent, const QString& program,
                          const QString& first_extra, const QString& second_extra,
                          const QString& file_argument, bool quote);

}  // namespace orvel
