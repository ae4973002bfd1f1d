// Creating the windows' controls with the settings they share: object names, plain-text labels,
// decimal spin fields, fonts and colours.
#pragma once

#include <QColor>
#include <QLocale>
#include <QString>

class QAbstractButton;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QWidget;

namespace orvel {

namespace colour {
inline const QColor blue(0, 0, 255);
inline const QColor red(255, 0, 0);
inline const QColor yellow(255, 255, 0);
inline const QColor green(0, 128, 0);
}  // namespace colour

// A label showing `text` as it is (no rich text, no mnemonic), named `name`.
QLabel* make_label(QWidget* parent, const char* name, const QString& text);

// A push button that does not react to the Enter key of other controls.
QPushButton* make_button(QWidget* parent, const char* name, const QString& text);

// A decimal field: two decimals, arrows step 1, every value set or typed limited to the range
// (float_spin_edit.h).
QDoubleSpinBox* make_float_spin_edit(QWidget* parent, const char* name, double minimum,
                                     double maximum, double value);

// Enter or Return in the field (a decimal field or a text field) presses the button, once the
// field has taken what was typed.
void press_on_enter(QWidget* field, QAbstractButton* button);

void set_bold(QWidget* control);
void set_pixel_font(QWidget* control, int pixels, bool bold);
void set_text_colour(QWidget* control, const QColor& colour);
void set_background(QWidget* control, const QColor& colour);

// Redraws the window and lets waiting paint events run, without taking user input, so that what
// changed is on screen before a long step or a message.
void show_changes_now(QWidget* window);

// Moves a top-level window to the centre of its screen.
void center_on_screen(QWidget* window);

// A number as the windows show it: fixed with `decimals` decimals (the digits the files have), the
// decimal separator and minus sign of the user's number format (the window's locale), no
// thousands separator.
QString user_fixed(double value, int decimals, const QLocale& locale);

}  // namespace orvel
