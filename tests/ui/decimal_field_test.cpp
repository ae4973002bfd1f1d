// The decimal fields of the windows under two number formats: either decimal mark is read as the
// decimal mark, never as a thousands separator, and a text that is not a number leaves the value
// the field had.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include "tests/ui/window_test.h"
#include "ui/dg_sg_calculator_form.h"
#include "ui/float_spin_edit.h"
#include "ui/input_query_form.h"

namespace orvel::testing {
namespace {

using orvel::testing::PrintTo;

// Sets the user's number format for the windows created while it lives.
class number_format {
 public:
  explicit number_format(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
  ~number_format() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

struct format_case {
  const char* name;
  QLocale locale;
};

const format_case formats[] = {
    {"CNumberFormat", QLocale::c()},
    {"GermanNumberFormat", QLocale(QLocale::German, QLocale::Germany)},
};

// Types into the field the way a user does: select what it shows, type, then Tab to the next
// field, which makes the field take the text.
void type_into(QDoubleSpinBox* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Tab);
  QApplication::processEvents();
}

struct typed_case {
  const char* name;
  const char* typed;
  double value;  // the field's value afterwards; its text shows it with two decimals
};

class typed_in_query_window
    : public window_test,
      public ::testing::WithParamInterface<std::tuple<format_case, typed_case>> {};

TEST_P(typed_in_query_window, IsReadWithEitherDecimalMark) {
  const auto& [format, typed] = GetParam();
  const number_format user_format(format.locale);
  TForm2 form(*state, user);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.FloatSpinEdit2->setValue(7);

  type_into(form.FloatSpinEdit2, QString::fromUtf8(typed.typed));

  EXPECT_EQ(form.FloatSpinEdit2->value(), typed.value);
  QString shown = QString::number(typed.value, 'f', 2);
  shown.replace('.', format.locale.decimalPoint());
  EXPECT_EQ(form.FloatSpinEdit2->text(), shown);
  EXPECT_TRUE(user.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    , typed_in_query_window,
    ::testing::Combine(::testing::ValuesIn(formats),
                       ::testing::Values(typed_case{"CommaAsDecimalMark", "1,5", 1.5},
                                         typed_case{"PeriodAsDecimalMark", "1.5", 1.5},
                                         typed_case{"TwoDecimalsAfterAComma", "12,25", 12.25},
                                         typed_case{"NothingBeforeTheMark", ",75", 0.75},
                                         typed_case{"AThirdDecimalIsRefused", "1,234", 1.23},
                                         typed_case{"APeriodIsNeverAThousandsSeparator", "1.000",
                                                    1},
                                         typed_case{"ACommaIsNeverAThousandsSeparator", "1,000", 1},
                                         typed_case{"AWholeNumber", "15", 15},
                                         typed_case{"ALetterIsRefused", "1x", 1},
                                         typed_case{"ASignAloneLeavesThePreviousValue", "-", 7},
                                         typed_case{"AMarkAloneLeavesThePreviousValue", ",", 7},
                                         typed_case{"NothingLeavesThePreviousValue", "", 7},
                                         typed_case{"ASecondMarkIsRefused", "1,5.2", 1.52})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class decimal_mark_in_calculator : public window_test,
                                   public ::testing::WithParamInterface<format_case> {};

TEST_P(decimal_mark_in_calculator, TakesEitherMarkInSandAndClay) {
  const number_format user_format(GetParam().locale);
  TForm3 form(*state, user);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  type_into(form.FloatSpinEdit1, "40,5");
  type_into(form.FloatSpinEdit3, "19.5");
  EXPECT_EQ(form.FloatSpinEdit1->value(), 40.5);
  EXPECT_EQ(form.FloatSpinEdit3->value(), 19.5);
  click(form.BitBtn1);
  EXPECT_EQ(form.FloatSpinEdit2->value(), 40);
}

INSTANTIATE_TEST_SUITE_P(, decimal_mark_in_calculator, ::testing::ValuesIn(formats),
                         [](const auto& info) { return std::string(info.param.name); });

using decimal_field_test = window_test;

TEST_F(decimal_field_test, ANegativeValueTakesEitherMark) {
  for (const format_case& format : formats) {
    SCOPED_TRACE(format.name);
    const number_format user_format(format.locale);
    QWidget window;
    auto* field = new float_spin_edit(-10, 10, 0, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    type_into(field, "-2,25");
    EXPECT_EQ(field->value(), -2.25);
    type_into(field, "-0.5");
    EXPECT_EQ(field->value(), -0.5);
  }
}

}  // namespace
}  // namespace orvel::testing
