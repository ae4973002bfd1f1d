// The decimal spin field of the windows: it shows its value with two decimals, and every value
// set or typed is limited to its range (a typed value beyond the maximum becomes the maximum once
// it is entered, rather than the keystroke being refused). A text that is not a number leaves the
// previous value.
#pragma once

#include <QDoubleSpinBox>
#include <optional>

namespace orvel {

class float_spin_edit : public QDoubleSpinBox {
  Q_OBJECT

 public:
  float_spin_edit(double minimum, double maximum, double value, QWidget* parent);

  QValidator::State validate(QString& text, int& position) const override;
  double valueFromText(const QString& text) const override;

 private:
  // The typed text as a number with at most two decimals, whatever its range.
  std::optional<double> typed_number(const QString& text) const;
};

}  // namespace orvel
