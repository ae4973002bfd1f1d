// The decimal spin field of the windows: it shows its value with two decimals, and every value
// set or typed is limited to its range (a typed value beyond the maximum becomes the maximum once
// it is entered, rather than the keystroke being refused). A typed number may use either '.' or
// ',' as its decimal mark, whatever the user's number format, and never holds thousands
// separators; a text that is not a number leaves the previous value.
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

 signals:
  // Enter or Return was pressed in the field, after the field took the typed text.
  void enter_pressed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The typed text as a number with at most the field's decimals, whatever its range.
  std::optional<double> typed_number(const QString& text) const;
};

}  // namespace orvel
