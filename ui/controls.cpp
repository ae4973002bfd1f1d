#include "ui/controls.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>

#include "engine/number_text.h"
#include "ui/float_spin_edit.h"

namespace orvel {

QLabel* make_label(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setAutoDefault(false);
  return button;
}

QDoubleSpinBox* make_float_spin_edit(QWidget* parent, const char* name, double minimum,
                                     double maximum, double value) {
  auto* field = new float_spin_edit(minimum, maximum, value, parent);
  field->setObjectName(QLatin1String(name));
  return field;
}

void press_on_enter(QWidget* field, QAbstractButton* button) {
  if (auto* decimal = qobject_cast<float_spin_edit*>(field)) {
    QObject::connect(decimal, &float_spin_edit::enter_pressed, button, &QAbstractButton::click);
  } else if (auto* text = qobject_cast<QLineEdit*>(field)) {
    QObject::connect(text, &QLineEdit::returnPressed, button, &QAbstractButton::click);
  }
}

void set_bold(QWidget* control) {
  QFont font = control->font();
  font.setBold(true);
  control->setFont(font);
}

void set_pixel_font(QWidget* control, int pixels, bool bold) {
  QFont font = control->font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  control->setFont(font);
}

void set_text_colour(QWidget* control, const QColor& colour) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  control->setPalette(palette);
}

void set_background(QWidget* control, const QColor& colour) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::Window, colour);
  control->setPalette(palette);
  control->setAutoFillBackground(true);
}

void show_changes_now(QWidget* window) {
  window->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void center_on_screen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
}

QString user_fixed(double value, int decimals, const QLocale& locale) {
  QString text = QString::fromStdString(format_fixed(value, decimals, 0));
  text.replace(QLatin1Char('.'), locale.decimalPoint());
  if (text.startsWith(QLatin1Char('-'))) text.replace(0, 1, locale.negativeSign());
  return text;
}

}  // namespace orvel
