#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <string>

#include "engine/errors.h"
#include "engine/number_text.h"

namespace {

using orvel::format_fixed;
using orvel::parse_integer;
using orvel::parse_number;

const orvel::text_position where{"cold-dg.nod", 3};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ParseNumber, ReadsDecimalTokens) {
  const struct {
    const char* token;
    double value;
  } cases[] = {
      {"0.5", 0.5},   {"-2.5", -2.5},
      {"+7", 7.0},    {".25", 0.25},
      {"3.", 3.0},    {"1e3", 1e3},
      {"1E-3", 1e-3}, {"-4.5e+2", -450.},
      {"0.1", 0.1},   {"007", 7.0},
      {"0", 0.0},     {"123456789012345678901234567890", 123456789012345678901234567890.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(parse_number(c.token, where), c.value);
  }
  EXPECT_TRUE(std::signbit(parse_number("-0", where)));
}

TEST(ParseNumber, RejectsWhatIsNotADecimalNumberNamingFileLineAndToken) {
  for (const char* token :
       {"abc", "1,5", "inf", "-inf",  "nan", "NaN", "infinity", "0x10", "1e",  "e5", "+",
        "-",   ".",   "",    "1.2.3", "--1", "+-1", "1e+",      "1.5x", "1 5", "5%", "1d3"}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(orvel::is_number_token(token));
    try {
      parse_number(token, where);
      ADD_FAILURE() << "accepted";
    } catch (const orvel::format_error& e) {
      EXPECT_TRUE(contains(e.what(), "cold-dg.nod")) << e.what();
      EXPECT_TRUE(contains(e.what(), "line 3")) << e.what();
      EXPECT_TRUE(contains(e.what(), std::string("'") + token + "'")) << e.what();
    }
  }
}

TEST(ParseNumber, ReportsAValueBeyondADoubleAsARangeError) {
  const std::string hidden_overflow = "1" + std::string(400, '0') + "e-1";  // 1e399
  for (const std::string token : {"1e999", "-1e999", "2e308", hidden_overflow.c_str()}) {
    SCOPED_TRACE(token);
    EXPECT_TRUE(orvel::is_number_token(token));
    try {
      parse_number(token, where);
      ADD_FAILURE() << "accepted";
    } catch (const orvel::range_error& e) {
      EXPECT_TRUE(contains(e.what(), "cold-dg.nod")) << e.what();
      EXPECT_TRUE(contains(e.what(), token.substr(0, 40))) << e.what();
    }
  }
}

TEST(ParseInteger, ReadsSignedThirtyTwoBitCounts) {
  EXPECT_EQ(parse_integer("201", where), 201);
  EXPECT_EQ(parse_integer("+4", where), 4);
  EXPECT_EQ(parse_integer("-3", where), -3);
  EXPECT_EQ(parse_integer("2147483647", where), 2147483647);
  EXPECT_EQ(parse_integer("-2147483648", where), -2147483647 - 1);
}

TEST(ParseInteger, RejectsOtherTokensAndCountsBeyond32Bits) {
  for (const char* token : {"4.0", "1e2", "abc", "0x10", "", "+", "4,0"}) {
    SCOPED_TRACE(token);
    EXPECT_THROW(parse_integer(token, where), orvel::format_error);
  }
  for (const char* token : {"2147483648", "-2147483649", "99999999999999999999"}) {
    SCOPED_TRACE(token);
    EXPECT_THROW(parse_integer(token, where), orvel::range_error);
  }
}

TEST(FormatFixed, RightAlignsInTheWidthAndWidensWhenNeeded) {
  const struct {
    double value;
    int decimals;
    int width;
    const char* text;
  } cases[] = {
      {0.5, 3, 12, "       0.500"},
      {-2.5, 3, 12, "      -2.500"},
      {0.0, 3, 8, "   0.000"},
      {123456789.5, 3, 8, "123456789.500"},
      {-123456.25, 2, 4, "-123456.25"},
      {1e20, 1, 5, "100000000000000000000.0"},
      {0.0123456, 6, 0, "0.012346"},
      {2.675, 2, 6, "  2.67"},  // the double below 2.675 rounds down
      {0.125, 2, 5, " 0.12"},   // an exact tie goes to the even digit
      {7, 0, 3, "  7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_fixed(c.value, c.decimals, c.width), c.text);
  }
}

TEST(FormatShortest, ReadsBackAsTheSameDouble) {
  EXPECT_EQ(orvel::format_shortest(0.5), "0.5");
  for (double v : {0.1, 1.0 / 3.0, -2.5e10, 1e-300, 0.024225, 12345.678901234567}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(parse_number(orvel::format_shortest(v), where), v);
  }
}

// Switches the C and C++ locales to one with a decimal comma for the life of the object.
class decimal_comma_locale {
 public:
  decimal_comma_locale() : old_c_(std::setlocale(LC_ALL, nullptr)), old_cpp_(std::locale()) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      try {
        std::locale::global(std::locale(name));
      } catch (const std::runtime_error&) {
        continue;
      }
      active_ = std::string(std::localeconv()->decimal_point) == ",";
      if (active_) return;
    }
  }
  ~decimal_comma_locale() {
    std::setlocale(LC_ALL, old_c_.c_str());
    std::locale::global(old_cpp_);
  }
  bool active() const { return active_; }

 private:
  std::string old_c_;
  std::locale old_cpp_;
  bool active_ = false;
};

TEST(NumberText, KeepsThePeriodUnderALocaleWithADecimalComma) {
  const decimal_comma_locale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma is available";
  EXPECT_EQ(parse_number("1.5", where), 1.5);
  EXPECT_THROW(parse_number("1,5", where), orvel::format_error);
  EXPECT_EQ(format_fixed(0.5, 3, 12), "       0.500");
  EXPECT_EQ(format_fixed(-1234.5, 1, 0), "-1234.5");
  EXPECT_EQ(orvel::format_shortest(0.25), "0.25");
}

TEST(QuotedToken, QuotesAtMostFortyCharactersOnOneLine) {
  const std::string forty(40, '7');
  const struct {
    std::string token;
    std::string quoted;
  } cases[] = {
      {"3,5", "'3,5'"},
      {forty, "'" + forty + "'"},
      {forty + "8", "'" + forty + "...'"},
      {std::string(1 << 20, '9'), "'" + std::string(40, '9') + "...'"},
      {"a\tb\r\n\x1b[2J\x7f", "'a\\x09b\\x0D\\x0A\\x1B[2J\\x7F'"},
      // A two-byte character that would be cut in two is left out whole.
      {std::string(39, 'x') + "\xc3\xa9" + "y", "'" + std::string(39, 'x') + "...'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(orvel::quoted_token(c.token), c.quoted);
  }
}

TEST(ParseNumber, KeepsTheMessageShortForAHugeToken) {
  const std::string overflowing(1 << 20, '9');  // a million digits: beyond a double
  const std::string garbage = std::string(1 << 20, '1') + "x";
  for (const std::string& token : {overflowing, garbage}) {
    try {
      parse_number(token, where);
      ADD_FAILURE() << "accepted";
    } catch (const orvel::orvel_error& e) {
      EXPECT_LT(std::string(e.what()).size(), 120u) << e.what();
      EXPECT_TRUE(contains(e.what(), "'" + token.substr(0, 40) + "...'")) << e.what();
    }
  }
}

TEST(Describe, NamesTheFileAndTheLine) {
  const std::string text = orvel::describe({"hot-rock.nod", 17});
  EXPECT_TRUE(contains(text, "hot-rock.nod")) << text;
  EXPECT_TRUE(contains(text, "line 17")) << text;
}

}  // namespace
