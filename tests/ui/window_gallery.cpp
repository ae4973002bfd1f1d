// Writes a picture of every window, and of the real message box and file dialogs, into a folder,
// for looking at the layout on a given platform and font:  window_gallery <folder>
// Not a test: run it on a display (or QT_QPA_PLATFORM=offscreen) and look at the pictures.
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "engine/texture.h"
#include "results/query_run.h"
#include "tests/ui/scripted_interaction.h"
#include "ui/dg_sg_calculator_form.h"
#include "ui/input_query_form.h"
#include "ui/main_form.h"
#include "ui/qt_user_interaction.h"

namespace {

QString folder;

void save(QWidget* window, const QString& name) {
  window->show();
  QApplication::processEvents();
  const QString file = folder + "/" + name + ".png";
  if (!window->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  std::printf("%s  %dx%d\n", qPrintable(file), window->width(), window->height());
}

// Pictures the modal window that `open` shows, then closes it.
void save_modal(const QString& name, const std::function<void()>& open) {
  QTimer::singleShot(300, [name] {
    QWidget* window = QApplication::activeModalWidget();
    if (!window) return;
    save(window, name);
    if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
  });
  open();
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace orvel;
  QApplication::setApplicationName(QLatin1String(application_title));
  QApplication application(argc, argv);
  folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

  auto state = std::make_unique<query_state>();
  set_startup_defaults(*state);
  testing::scripted_interaction quiet;

  TForm1 main_window(*state, quiet);
  save(&main_window, "main_window");
  main_window.hide();

  for (int condition = 1; condition <= 4; ++condition) {
    state->climate_condition = condition;
    TForm2 query(*state, quiet);
    save(&query, QStringLiteral("query_window_condition_%1").arg(condition));
    query.hide();
  }

  TForm3 calculator(*state, quiet);
  save(&calculator, "calculator");
  calculator.FloatSpinEdit1->setValue(40);
  calculator.FloatSpinEdit3->setValue(20);
  calculator.BitBtn1->click();
  save(&calculator, "calculator_after_calculation");
  calculator.hide();

  qt_user_interaction real;
  save_modal("message_intersection_aborted", [&] {
    real.show_message(&main_window, QString::fromLatin1(intersection_aborted_message));
  });
  save_modal("message_texture_refused", [&] {
    real.show_message(&main_window, QString::fromLatin1(texture_refusal_message));
  });
  save_modal("save_dialog", [&] {
    real.choose_file_to_save(
        &main_window, {QStringLiteral("Save results in EXCEL compatibile file"),
                       QStringLiteral("."),
                       {QStringLiteral("Tab delimited EXCEL files"), QStringLiteral("*.xls")},
                       QStringLiteral("XLS")});
  });
  save_modal("open_dialog", [&] {
    real.choose_file_to_open(&main_window,
                             {QString(),
                              QStringLiteral("."),
                              {QStringLiteral("input soil data files"), QStringLiteral("*.dat")},
                              QString()});
  });
  return 0;
}
