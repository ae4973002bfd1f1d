#include "tests/ui/window_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include "ui/main_form.h"

namespace orvel::testing {

void window_test::SetUpTestSuite() {
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "ui_tests";
  static char* argv[] = {name, nullptr};
  QApplication::setApplicationName(QLatin1String(application_title));
  // The texts the tests expect use a period; one test sets another number format itself.
  QLocale::setDefault(QLocale::c());
  // Lives until the test program ends, shared by every test.
  new QApplication(argc, argv);
}

void window_test::SetUp() {
  ASSERT_TRUE(directory.isValid());
  restore_directory_.emplace();
  restore_directory_->change_to(directory.path().toStdString());
  set_startup_defaults(*state);
}

std::filesystem::path window_test::in_directory(const std::string& name) const {
  return std::filesystem::path(directory.path().toStdString()) / name;
}

void when_modal_opens(const std::function<bool(QWidget*)>& action) {
  auto* timer = new QTimer;
  const QDeadlineTimer deadline(5000);
  QObject::connect(timer, &QTimer::timeout, [timer, deadline, action] {
    QPointer<QWidget> window = QApplication::activeModalWidget();
    if (!window || !action(window)) {
      if (deadline.hasExpired()) {
        ADD_FAILURE() << "the expected modal window did not open";
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    if (window && window->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(window.data())) dialog->reject();
    }
  });
  timer->start(5);
}

void click(QWidget* button) {
  auto* clickable = qobject_cast<QAbstractButton*>(button);
  ASSERT_NE(clickable, nullptr);
  clickable->click();
  QApplication::processEvents();
}

}  // namespace orvel::testing
