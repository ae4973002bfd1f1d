#include "ui/qt_user_interaction.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>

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

bool qt_user_interaction::start_detached(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

}  // namespace orvel
