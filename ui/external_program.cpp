#include "ui/external_program.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include "engine/errors.h"
#include "ui/command_guard.h"
#include "ui/current_directory.h"
#include "ui/path_text.h"

namespace orvel {

namespace {

bool is_text_viewer(const QString& program) {
  return program.compare(QLatin1String(text_viewer_name), Qt::CaseInsensitive) == 0;
}

// The directory part of a program name (without its trailing separator) and its file name part.
std::pair<QString, QString> split_program(const QString& program) {
  qsizetype separator = program.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
  separator = std::max(separator, program.lastIndexOf(QLatin1Char('\\')));
#endif
  if (separator < 0) return {QString(), program};
  return {program.left(separator), program.mid(separator + 1)};
}

}  // namespace

program_start platform_program_start(const QString& program, const QStringList& parameters) {
  if (!is_text_viewer(program)) return {program, parameters};
#if defined(Q_OS_WIN)
  return {program, parameters};
#elif defined(Q_OS_MACOS)
  return {QStringLiteral("open"), QStringList{QStringLiteral("-t")} + parameters};
#else
  return {QStringLiteral("xdg-open"), parameters};
#endif
}

void run_external_program(user_interaction& ui, QWidget* parent, const QString& program,
                          const QString& first_extra, const QString& second_extra,
                          const QString& file_argument, bool quote) {
  const QString trimmed = trimmed_name(program);
  const auto [directory, file_name] = split_program(trimmed);

  QStringList parameters;
  if (!first_extra.isEmpty()) parameters << first_extra;
  if (!second_extra.isEmpty()) parameters << second_extra;
  if (quote) {
    parameters << file_argument;
  } else {
    parameters << QProcess::splitCommand(file_argument);
  }

  // A program named with a directory is started from there, by its absolute name, so that a
  // relative directory part still finds it after the change.
  const QString executable =
      directory.isEmpty() ? file_name : QFileInfo(trimmed).absoluteFilePath();
  current_directory_guard working_directory;
  if (!directory.isEmpty()) working_directory.change_to(native_path(directory));

  const program_start start = platform_program_start(executable, parameters);
  // The file as the program sees it: relative to the directory it starts in.
  const QString file_path = QFileInfo(file_argument).absoluteFilePath();
  const QString what = (is_text_viewer(executable) ? QStringLiteral("the text viewer ")
                                                   : QStringLiteral("the program ")) +
                       start.program;

  QPointer<QWidget> window = parent;
  auto failed = [&ui, window, what, file_path](const QString& what_happened) {
    QString sentence = what;
    sentence[0] = sentence[0].toUpper();
    const std::string text = (sentence + QStringLiteral(" could not show ") + file_path +
                              QStringLiteral(": ") + what_happened)
                                 .toLocal8Bit()
                                 .toStdString();
    run_command(ui, window.data(), [&] { throw orvel_error(text); });
  };
  if (!ui.start_detached(start.program, start.arguments, failed)) {
    throw orvel_error((QStringLiteral("Cannot start ") + what + QStringLiteral(" for ") + file_path)
                          .toLocal8Bit()
                          .toStdString());
  }
}

}  // namespace orvel
