#include "ui/float_spin_edit.h"

#include <cmath>

namespace orvel {

float_spin_edit::float_spin_edit(double minimum, double maximum, double value, QWidget* parent)
    : QDoubleSpinBox(parent) {
  setDecimals(2);
  setRange(minimum, maximum);
  setSingleStep(1.0);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setValue(value);
}

std::optional<double> float_spin_edit::typed_number(const QString& text) const {
  const QString trimmed = text.trimmed();
  const QString point = locale().decimalPoint();
  const qsizetype at = trimmed.indexOf(point);
  if (at >= 0 && trimmed.size() - at - point.size() > decimals()) return std::nullopt;
  bool ok = false;
  const double number = locale().toDouble(trimmed, &ok);
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

QValidator::State float_spin_edit::validate(QString& text, int& position) const {
  const QValidator::State state = QDoubleSpinBox::validate(text, position);
  if (state == QValidator::Acceptable) return state;
  if (typed_number(text)) return QValidator::Acceptable;
  // A sign alone may still become a number below the minimum.
  const QString trimmed = text.trimmed();
  if (trimmed == locale().negativeSign() || trimmed == locale().positiveSign()) {
    return QValidator::Intermediate;
  }
  return state;
}

double float_spin_edit::valueFromText(const QString& text) const {
  // Out of range is fine here: the field limits the value it is given.
  if (const std::optional<double> number = typed_number(text)) return *number;
  return QDoubleSpinBox::valueFromText(text);
}

}  // namespace orvel
