#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/errors.h"
#include "engine/node_tables.h"
#include "tests/engine/table_files.h"

namespace {

using engine_test::fresh_state;
using engine_test::join_lines;
using engine_test::table_data;
using engine_test::table_lines;

// Five nodes whose tokens are easy to find in the text: curve j holds (10 j + i) / 1000 at node i.
table_data small_table() {
  table_data t;
  t.x = {-1, 0, 1.5, 3, 4.25};
  for (int j = 1; j <= 15; ++j)
    for (int i = 0; i < 5; ++i) t.k[j].push_back((10.0 * j + i) / 1000);
  return t;
}

void expect_table(const orvel::query_state& state, int t, const table_data& data) {
  const int n = static_cast<int>(data.x.size());
  ASSERT_EQ(state.node_count[t], n);
  for (int j = 1; j <= 15; ++j) {
    SCOPED_TRACE("curve " + std::to_string(j));
    const auto& curve = state.node_table[t][j];
    EXPECT_EQ(curve.count, n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(curve.x[i], data.x[i]) << "node " << i;
      EXPECT_EQ(curve.k[i], data.k[j][i]) << "node " << i;
    }
    EXPECT_EQ(state.quantile_levels[j], data.levels[j]);
  }
}

std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

std::string unsplit(const std::vector<std::string>& tokens, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += (i > from ? " " : "") + tokens[i];
  return text;
}

// Replaces token `index` (0-based) of a line.
void put_token(std::string& line, std::size_t index, const std::string& token) {
  auto tokens = split(line);
  tokens.at(index) = token;
  line = unsplit(tokens, 0, tokens.size());
}

// Lines of the natural layout (0-based): count, title, abscissae, heading, curves 1..15.
constexpr int count_line = 0;
constexpr int abscissae_line = 2;
constexpr int heading_line = 3;
constexpr int curve_line(int j) {
  return 3 + j;
}

using edit = std::function<void(std::vector<std::string>&)>;

struct layout_case {
  const char* name;
  edit change;
  std::string_view eol = "\r\n";
  bool final_line_end = true;
};

TEST(ReadNodeTable, LoadsEveryLayoutOfTheSameTableAlike) {
  const layout_case cases[] = {
      {"lines ending in CR LF", [](auto&) {}},
      {"lines ending in LF only", [](auto&) {}, "\n"},
      {"lines ending in CR only", [](auto&) {}, "\r"},
      {"a last line without a line end", [](auto&) {}, "\r\n", false},
      {"text after the count", [](auto& l) { l[count_line] += " nodes, then a title"; }},
      {"a count with a plus sign", [](auto& l) { l[count_line] = "+5"; }},
      {"header lines holding numbers",
       [](auto& l) {
         l[1] = "1 2 3 4 5";
         l[heading_line] = "0.5 0.6";
       }},
      {"empty header lines",
       [](auto& l) {
         l[1] = "";
         l[heading_line] = "";
       }},
      {"abscissae wrapped over two lines",
       [](auto& l) {
         const auto x = split(l[abscissae_line]);
         l[abscissae_line] = unsplit(x, 0, 2);
         l.insert(l.begin() + abscissae_line + 1, unsplit(x, 2, x.size()) + " and a remark");
       }},
      {"a curve wrapped over two lines",
       [](auto& l) {
         const auto k = split(l[curve_line(1)]);
         l[curve_line(1)] = unsplit(k, 0, 3);
         l.insert(l.begin() + curve_line(1) + 1, unsplit(k, 3, k.size()));
       }},
      {"text after a level", [](auto& l) { l[curve_line(7)] += " remark 12 after the level"; }},
      {"tabs and runs of blanks between tokens",
       [](auto& l) {
         for (int j = 1; j <= 15; ++j) {
           const auto k = split(l[curve_line(j)]);
           std::string line = "\t";
           for (const auto& token : k) line += token + " \t  ";
           l[curve_line(j)] = line;
         }
       }},
      {"blank lines between the curves",
       [](auto& l) {
         l.insert(l.begin() + curve_line(4), {"", "   ", "\t"});
       }},
      {"anything after the fifteenth curve", [](auto& l) { l.push_back("abc 1,5 nan"); }},
  };
  const table_data data = small_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = table_lines(data);
    c.change(lines);
    auto state = fresh_state();
    orvel::read_node_table(join_lines(lines, c.eol, c.final_line_end), "cold-dg.nod", *state, 1);
    expect_table(*state, 1, data);
  }
}

enum error_kind { format = 1, range = 2 };

struct error_case {
  const char* name;
  edit change;
  int kinds;               // the acceptable exception types
  int line = 0;            // the line the message names; 0 when it need not name one
  std::string token = {};  // text the message must hold; empty when none
  std::string_view eol = "\r\n";
  bool final_line_end = true;
};

void expect_error(const std::string& content, const error_case& c) {
  const std::string file = "cold-om-fine.nod";
  auto state = fresh_state();
  try {
    orvel::read_node_table(content, file, *state, 2);
    ADD_FAILURE() << "the table loaded";
  } catch (const orvel::orvel_error& e) {
    const std::string message = e.what();
    const bool is_format = dynamic_cast<const orvel::format_error*>(&e) != nullptr;
    const bool is_range = dynamic_cast<const orvel::range_error*>(&e) != nullptr;
    EXPECT_TRUE(((c.kinds & format) && is_format) || ((c.kinds & range) && is_range))
        << "unexpected kind of error: " << message;
    EXPECT_NE(message.find(file), std::string::npos) << message;
    if (c.line > 0) {
      EXPECT_TRUE(engine_test::mentions_line(message, c.line)) << message;
    }
    if (!c.token.empty()) {
      EXPECT_NE(message.find(c.token), std::string::npos) << message;
    }
  }
}

TEST(ReadNodeTable, RejectsTokensThatAreNotNumbersNamingFileLineAndToken) {
  const error_case cases[] = {
      {"a word among the abscissae", [](auto& l) { put_token(l[abscissae_line], 2, "abc"); },
       format, 3, "'abc'"},
      {"a decimal comma in a K value", [](auto& l) { put_token(l[curve_line(1)], 1, "1,5"); },
       format, 5, "'1,5'"},
      {"an infinity as a level", [](auto& l) { put_token(l[curve_line(15)], 5, "inf"); }, format,
       19, "'inf'"},
      {"a NaN as a K value", [](auto& l) { put_token(l[curve_line(8)], 0, "nan"); }, format, 12,
       "'nan'"},
      {"a hexadecimal abscissa", [](auto& l) { put_token(l[abscissae_line], 0, "0x10"); }, format,
       3, "'0x10'"},
      {"a K value beyond a double", [](auto& l) { put_token(l[curve_line(3)], 4, "1e999"); }, range,
       7, "1e999"},
      {"a word as the count", [](auto& l) { l[count_line] = "abc"; }, format, 1, "'abc'"},
      {"a count with decimals", [](auto& l) { l[count_line] = "5.0"; }, format, 1, "'5.0'"},
      {"a count beyond 32 bits", [](auto& l) { l[count_line] = "4294967301"; }, range, 1,
       "4294967301"},
      {"a count run together with a word", [](auto& l) { l[count_line] = "5nodes"; }, format, 1,
       "'5nodes'"},
      {"a bad token on line 9 of a CR-only file",
       [](auto& l) { put_token(l[curve_line(5)], 2, "x"); }, format, 9, "'x'", "\r"},
      {"a bad token on line 9 of an LF-only file",
       [](auto& l) { put_token(l[curve_line(5)], 2, "x"); }, format, 9, "'x'", "\n"},
      {"a bad token after wrapped abscissae, counted on its real line",
       [](auto& l) {
         const auto x = split(l[abscissae_line]);
         l[abscissae_line] = unsplit(x, 0, 2);
         l.insert(l.begin() + abscissae_line + 1, unsplit(x, 2, x.size()));
         put_token(l[curve_line(2) + 1], 0, "0.0.1");
       },
       format, 7, "'0.0.1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = table_lines(small_table());
    c.change(lines);
    expect_error(join_lines(lines, c.eol, c.final_line_end), c);
  }
}

TEST(ReadNodeTable, RejectsTablesThatBreakTheirRules) {
  const error_case cases[] = {
      {"a count of 3", [](auto& l) { l[count_line] = "3"; }, format | range},
      {"a count of 0", [](auto& l) { l[count_line] = "0"; }, format | range},
      {"a negative count", [](auto& l) { l[count_line] = "-5"; }, format | range},
      {"a count of 202 with only 5 abscissae", [](auto& l) { l[count_line] = "202"; }, range},
      {"two equal abscissae", [](auto& l) { put_token(l[abscissae_line], 2, "0"); },
       format | range},
      {"descending abscissae", [](auto& l) { put_token(l[abscissae_line], 4, "2"); },
       format | range},
      {"two equal levels", [](auto& l) { put_token(l[curve_line(9)], 5, "0.5"); }, format | range},
      {"descending levels", [](auto& l) { put_token(l[curve_line(15)], 5, "0.5"); },
       format | range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = table_lines(small_table());
    c.change(lines);
    expect_error(join_lines(lines), c);
  }
}

TEST(ReadNodeTable, RejectsAFileThatEndsTooSoon) {
  const auto cut_after = [](int keep) { return [keep](auto& l) { l.resize(keep); }; };
  const error_case cases[] = {
      {"an empty file", cut_after(0), format},
      {"only the count", cut_after(1), format},
      {"only the count and the title", cut_after(2), format},
      {"an end among the abscissae",
       [](auto& l) {
         l.resize(3);
         l[abscissae_line] = unsplit(split(l[abscissae_line]), 0, 3);
       },
       format, 0, "", "\r\n", false},
      {"an end after the heading", cut_after(4), format},
      {"an end after curve 7", cut_after(curve_line(7) + 1), format},
      {"an end before the last level", [](auto& l) { put_token(l.back(), 5, ""); }, format, 0, "",
       "\r\n", false},
      {"only blanks and line ends where the last level is due",
       [](auto& l) {
         put_token(l.back(), 5, "");
         l.push_back("   ");
         l.push_back("");
       },
       format},
      {"only blanks where the last K values are due",
       [](auto& l) { l.back() = unsplit(split(l.back()), 0, 3) + "   \t "; }, format},
      {"no heading line, losing the first curve",
       [](auto& l) { l.erase(l.begin() + heading_line); }, format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = table_lines(small_table());
    c.change(lines);
    expect_error(join_lines(lines, c.eol, c.final_line_end), c);
  }
}

TEST(ReadNodeTable, WithoutTheHeadingLineEveryCurveShiftsUpByOne) {
  table_data file = small_table();
  auto lines = table_lines(file);
  lines.erase(lines.begin() + heading_line);
  lines.push_back("0.9 0.91 0.92 0.93 0.94 0.99");
  table_data expected = file;
  for (int j = 1; j <= 14; ++j) {
    expected.k[j] = file.k[j + 1];
    expected.levels[j] = file.levels[j + 1];
  }
  expected.k[15] = {0.9, 0.91, 0.92, 0.93, 0.94};
  expected.levels[15] = 0.99;
  auto state = fresh_state();
  orvel::read_node_table(join_lines(lines), "cold-dg.nod", *state, 1);
  expect_table(*state, 1, expected);
}

TEST(ReadNodeTable, HoldsUpTo201Nodes) {
  const table_data largest = engine_test::make_table(201, -3, 0.015, 0.02);
  auto state = fresh_state();
  orvel::read_node_table(engine_test::table_text(largest), "hot-dg.nod", *state, 3);
  expect_table(*state, 3, largest);

  const table_data too_large = engine_test::make_table(202, -3, 0.015, 0.02);
  EXPECT_THROW(orvel::read_node_table(engine_test::table_text(too_large), "hot-dg.nod", *state, 3),
               orvel::range_error);
}

TEST(ReadNodeTable, LoadsTheSmallestTableOfFourNodes) {
  table_data t = small_table();
  t.x.pop_back();
  for (int j = 1; j <= 15; ++j) t.k[j].pop_back();
  auto state = fresh_state();
  orvel::read_node_table(engine_test::table_text(t), "cold-rock.nod", *state, 2);
  expect_table(*state, 2, t);
}

TEST(NodeTableFileNames, FollowTheCondition) {
  const struct {
    int condition;
    const char* t1;
    const char* t2;
    const char* t3;
  } cases[] = {
      {1, "cold-dg.nod", "cold-om-fine.nod", "cold-sg-fine.nod"},
      {2, "cold-rock.nod", "cold-dg-rock.nod", ""},
      {3, "hot-dg.nod", "hot-om-fine.nod", "hot-sg-fine.nod"},
      {4, "hot-rock.nod", "hot-dg-rock.nod", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    const auto names = orvel::node_table_file_names(c.condition);
    EXPECT_EQ(names[1], c.t1);
    EXPECT_EQ(names[2], c.t2);
    EXPECT_EQ(names[3], c.t3);
  }
}

// Loading through the file system, from a directory of its own.
class LoadNodeTables : public engine_test::table_directory_test {
 protected:
  // Distinct tables and levels per file, so that a mix-up shows.
  static table_data table_for(int number) {
    table_data t = engine_test::make_table(5 + number, -2.0 + number, 0.5, 0.01 * number, number);
    for (int j = 1; j <= 15; ++j) t.levels[j] = (j + 0.1 * number) / 16;
    return t;
  }
  void write_table(const std::string& name, int number, std::string_view eol = "\r\n") {
    write_file(name, engine_test::table_text(table_for(number), eol));
  }
  void write_cold_set() {
    write_table("cold-dg.nod", 1);
    write_table("cold-om-fine.nod", 2, "\r");
    write_table("cold-sg-fine.nod", 3, "\n");
    write_table("cold-rock.nod", 4);
    write_table("cold-dg-rock.nod", 5);
  }
  void write_hot_set() {
    write_table("hot-dg.nod", 6);
    write_table("hot-om-fine.nod", 7);
    write_table("hot-sg-fine.nod", 8);
    write_table("hot-rock.nod", 9);
    write_table("hot-dg-rock.nod", 10);
  }
};

TEST_F(LoadNodeTables, ReadsTheThreeTablesOfCondition1AndKeepsTheLevelsOfTheSgTable) {
  write_cold_set();
  state_->climate_condition = 1;
  orvel::load_node_tables(*state_);
  EXPECT_EQ(state_->node_file_name[1], "cold-dg.nod");
  EXPECT_EQ(state_->node_file_name[2], "cold-om-fine.nod");
  EXPECT_EQ(state_->node_file_name[3], "cold-sg-fine.nod");
  {
    SCOPED_TRACE("table 1");
    table_data expected = table_for(1);
    expected.levels = table_for(3).levels;
    expect_table(*state_, 1, expected);
  }
  {
    SCOPED_TRACE("table 2, CR line ends");
    table_data expected = table_for(2);
    expected.levels = table_for(3).levels;
    expect_table(*state_, 2, expected);
  }
  {
    SCOPED_TRACE("table 3, LF line ends");
    expect_table(*state_, 3, table_for(3));
  }
}

TEST_F(LoadNodeTables, ReadsTwoTablesForCondition4AndLeavesTable3Alone) {
  write_cold_set();
  write_hot_set();
  state_->climate_condition = 1;
  orvel::load_node_tables(*state_);
  state_->climate_condition = 4;
  orvel::load_node_tables(*state_);
  EXPECT_EQ(state_->node_file_name[1], "hot-rock.nod");
  EXPECT_EQ(state_->node_file_name[2], "hot-dg-rock.nod");
  EXPECT_EQ(state_->node_file_name[3], "cold-sg-fine.nod");
  table_data rock = table_for(9);
  rock.levels = table_for(10).levels;
  {
    SCOPED_TRACE("table 1");
    expect_table(*state_, 1, rock);
  }
  {
    SCOPED_TRACE("table 2");
    expect_table(*state_, 2, table_for(10));
  }
  EXPECT_EQ(state_->node_count[3], static_cast<int>(table_for(3).x.size()));
  EXPECT_EQ(state_->node_table[3][15].k[0], table_for(3).k[15][0]);
}

TEST_F(LoadNodeTables, AMissingFileStopsOnlyTheConditionThatNeedsIt) {
  write_cold_set();
  write_hot_set();
  std::filesystem::remove(directory_ / "hot-rock.nod");
  for (int condition : {1, 2, 3}) {
    SCOPED_TRACE(condition);
    state_->climate_condition = condition;
    EXPECT_NO_THROW(orvel::load_node_tables(*state_));
  }
  state_->climate_condition = 4;
  try {
    orvel::load_node_tables(*state_);
    ADD_FAILURE() << "loaded without hot-rock.nod";
  } catch (const orvel::file_error& e) {
    EXPECT_NE(std::string(e.what()).find("hot-rock.nod"), std::string::npos) << e.what();
  }
}

TEST_F(LoadNodeTables, NamesTheFileAsOpenedWithTheLineAndTheToken) {
  write_cold_set();
  auto lines = table_lines(table_for(2));
  put_token(lines[curve_line(2)], 1, "abc");
  write_file("cold-om-fine.nod", join_lines(lines));
  state_->climate_condition = 1;
  try {
    orvel::load_node_tables(*state_);
    ADD_FAILURE() << "loaded";
  } catch (const orvel::format_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("cold-om-fine.nod"), std::string::npos) << message;
    EXPECT_TRUE(engine_test::mentions_line(message, 6)) << message;
    EXPECT_NE(message.find("'abc'"), std::string::npos) << message;
    // The path as opened, so a table read from another directory is found at once.
    EXPECT_NE(message.find((directory_ / "cold-om-fine.nod").string()), std::string::npos)
        << message;
  }
}

TEST_F(LoadNodeTables, ReadsTheFilesAfreshEveryTime) {
  write_cold_set();
  state_->climate_condition = 2;
  orvel::load_node_tables(*state_);
  write_table("cold-rock.nod", 7);
  orvel::load_node_tables(*state_);
  table_data expected = table_for(7);
  expected.levels = table_for(5).levels;
  expect_table(*state_, 1, expected);
}

TEST_F(LoadNodeTables, GivesTheSameTablesWhenTheBytesRepeatAndTheNewOnesWhenTheyChange) {
  // Loads whose bytes were parsed before take the parsed table; any edit is parsed afresh.
  write_cold_set();
  state_->climate_condition = 2;
  for (int version : {4, 7, 4, 4, 7}) {
    SCOPED_TRACE(version);
    write_table("cold-rock.nod", version);
    auto other = fresh_state();
    other->table_directory = directory_;
    other->climate_condition = 2;
    orvel::load_node_tables(*other);
    orvel::load_node_tables(*state_);
    table_data expected = table_for(version);
    expected.levels = table_for(5).levels;
    expect_table(*state_, 1, expected);
    expect_table(*other, 1, expected);
  }
}

TEST_F(LoadNodeTables, AMissingTableReadFromTheWorkingFolderIsNamedWithItsFullPath) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(directory_);
  state_->table_directory.clear();
  state_->climate_condition = 3;
  std::string message;
  try {
    orvel::load_node_tables(*state_);
  } catch (const orvel::file_error& e) {
    message = e.what();
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(message, "hot-dg.nod: cannot open for reading: No such file or directory (full path " +
                         (directory_ / "hot-dg.nod").string() + ")");
}

}  // namespace
