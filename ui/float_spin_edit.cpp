#include "ui/float_spin_edit.h"

#include <QKeyEvent>
#include <QRegularExpression>
#include <string>

#include "engine/errors.h"
#include "engine/number_text.h"

namespace orvel {

namespace {

// A sign, digits, and a decimal mark with the digits after it; every part may still be missing
// while the user types. [0-9] rather than \d: other scripts' digits are not numbers here.
const QRegularExpression typed_shape(QStringLiteral("^([+-]?)([0-9]*)(?:[.,]([0-9]*))?$"));

// The text with the number format's own signs written as '+' and '-', without blanks around.
QString plain_signs(const QString& text, const QLocale& locale) {
  QString plain = text.trimmed();
  if (plain.startsWith(locale.negativeSign())) {
    plain.replace(0, locale.negativeSign().size(), QLatin1Char('-'));
  } else if (plain.startsWith(locale.positiveSign())) {
    plain.replace(0, locale.positiveSign().size(), QLatin1Char('+'));
  }
  return plain;
}

}  // namespace

float_spin_edit::float_spin_edit(double minimum, double maximum, double value, QWidget* parent)
    : QDoubleSpinBox(parent) {
  setDecimals(2);
  setRange(minimum, maximum);
  setSingleStep(1.0);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setValue(value);
}

std::optional<double> float_spin_edit::typed_number(const QString& text) const {
  const QRegularExpressionMatch shape = typed_shape.match(plain_signs(text, locale()));
  if (!shape.hasMatch()) return std::nullopt;
  const QString whole = shape.captured(2);
  const QString fraction = shape.captured(3);
  if (whole.isEmpty() && fraction.isEmpty()) return std::nullopt;
  if (fraction.size() > decimals()) return std::nullopt;
  const QString token = shape.captured(1) + (whole.isEmpty() ? QStringLiteral("0") : whole) +
                        QLatin1Char('.') + (fraction.isEmpty() ? QStringLiteral("0") : fraction);
  try {
    return parse_number(token.toStdString(), {});
  } catch (const orvel_error&) {
    return std::nullopt;  // more digits than a double holds
  }
}

QValidator::State float_spin_edit::validate(QString& text, int&) const {
  if (typed_number(text)) return QValidator::Acceptable;
  // A sign or a decimal mark alone may still become a number.
  const QRegularExpressionMatch shape = typed_shape.match(plain_signs(text, locale()));
  if (shape.hasMatch() && shape.captured(2).isEmpty() && shape.captured(3).isEmpty()) {
    return QValidator::Intermediate;
  }
  return QValidator::Invalid;
}

double float_spin_edit::valueFromText(const QString& text) const {
  // Out of range is fine here: the field limits the value it is given.
  return typed_number(text).value_or(value());
}

void float_spin_edit::keyPressEvent(QKeyEvent* event) {
  QDoubleSpinBox::keyPressEvent(event);
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) emit enter_pressed();
}

}  // namespace orvel
