#include "ui/qt_user_interaction.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace orvel {

namespace {

std::optional<QString> run_file_dialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

void configure(QFileDialog& dialog, const file_dialog_request& request) {
  if (!request.title.isEmpty()) dialog.setWindowTitle(request.title);
  dialog.setDirectory(request.initial_directory);
  dialog.setNameFilter(qt_filter_text(request.filter));
  dialog.setDefaultSuffix(request.default_extension);
}

}  // namespace

QString qt_filter_text(const file_filter& filter) {
  const QString mask = filter.mask == QLatin1String("*.*") ? QStringLiteral("*") : filter.mask;
  return filter.description.trimmed() + QStringLiteral(" (") + mask + QLatin1Char(')');
}

QString message_box_text(const QString& text) {
  QString shown = text;
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  return shown;
}

void qt_user_interaction::show_message(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                  message_box_text(text), QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

std::optional<QString> qt_user_interaction::choose_file_to_open(
    QWidget* parent, const file_dialog_request& request) {
  QFileDialog dialog(parent);
  configure(dialog, request);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  return run_file_dialog(dialog);
}

std::optional<QString> qt_user_interaction::choose_file_to_save(
    QWidget* parent, const file_dialog_request& request) {
  QFileDialog dialog(parent);
  configure(dialog, request);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  return run_file_dialog(dialog);
}

bool qt_user_interaction::start_detached(const QString& program, const QStringList& arguments,
                                         std::function<void(const QString&)> failed) {
  // Started as a child rather than detached, so that its exit code can tell whether it worked
  // (xdg-open without a handler still starts, then ends with a code). The process object has no
  // owner and is never destroyed while the program runs, since destroying it would kill the
  // viewer; it goes when the viewer ends. Without pipes to this program, and in a session of its
  // own, the viewer outlives it undisturbed.
  auto* process = new QProcess;
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
  process->setChildProcessModifier([] { ::setsid(); });
#endif
  process->start();
  if (!process->waitForStarted()) {
    delete process;
    return false;
  }
  QObject::connect(process, &QProcess::finished, process,
                   [process, failed = std::move(failed)](int code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     if (!failed) return;
                     if (status == QProcess::CrashExit) {
                       failed(QStringLiteral("it ended abnormally"));
                     } else if (code != 0) {
                       failed(QStringLiteral("it ended with exit code %1").arg(code));
                     }
                   });
  return true;
}

}  // namespace orvel
