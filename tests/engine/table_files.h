// Node table contents for the engine tests: generated tables, their text in the file format, and
// a fixture that owns a temporary table directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query_state.h"
#include "tests/engine/reference_engine.h"

namespace engine_test {

// The levels of a realistic set of quantile curves.
inline const reference::fifteen realistic_levels{0,    0.025, 0.05, 0.10, 0.15, 0.20, 0.30, 0.40,
                                                 0.50, 0.60,  0.70, 0.80, 0.85, 0.90, 0.95, 0.975};

// K sets rising 0.001 per level from `first` thousandths, and the levels j/16.
inline reference::fifteen thousandths(int first) {
  reference::fifteen k{};
  for (int j = 1; j <= 15; ++j) k[j] = (first + j - 1) / 1000.0;
  return k;
}

inline reference::fifteen sixteenths() {
  reference::fifteen q{};
  for (int j = 1; j <= 15; ++j) q[j] = j / 16.0;
  return q;
}

// Three ascending K sets as interpolation leaves them.
inline const reference::fifteen realistic_1{0,     0.012, 0.015, 0.018, 0.020, 0.022, 0.025, 0.027,
                                            0.029, 0.031, 0.033, 0.036, 0.038, 0.041, 0.045, 0.050};
inline const reference::fifteen realistic_2{0,     0.018, 0.020, 0.023, 0.025, 0.026, 0.028, 0.030,
                                            0.032, 0.034, 0.036, 0.038, 0.040, 0.042, 0.047, 0.052};
inline const reference::fifteen realistic_3{0,     0.010, 0.014, 0.017, 0.019, 0.021, 0.024, 0.026,
                                            0.028, 0.030, 0.032, 0.035, 0.037, 0.039, 0.043, 0.048};

struct table_data {
  std::vector<double> x;                  // nodes 0..n-1
  std::array<std::vector<double>, 16> k;  // curves 1..15, nodes 0..n-1
  reference::fifteen levels = realistic_levels;
};

// A table of n nodes from x0 in steps dx whose curves rise with the level and wave along x, so
// that neighbouring nodes differ and the cubic has something to do. `shape` varies the wave.
inline table_data make_table(int n, double x0, double dx, double base, double shape = 0) {
  table_data t;
  for (int i = 0; i < n; ++i) t.x.push_back(x0 + dx * i);
  for (int j = 1; j <= 15; ++j) {
    for (int i = 0; i < n; ++i) {
      const double wave = std::sin(0.37 * i + shape) * (0.004 + 0.0002 * j);
      t.k[j].push_back(base + 0.003 * j + 0.0004 * i + wave);
    }
  }
  return t;
}

// The shortest text that reads back as the same double, made without the engine's own writer.
inline std::string number(double v) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, result.ptr);
}

inline std::string joined(const std::vector<double>& values, std::string_view separator = " ") {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += separator;
    text += number(values[i]);
  }
  return text;
}

// The natural layout, one entry per line: count, title, abscissae, heading, 15 curve lines.
inline std::vector<std::string> table_lines(const table_data& t) {
  std::vector<std::string> lines;
  lines.push_back(std::to_string(t.x.size()));
  lines.push_back("Dg nodes of the cool climate set");
  lines.push_back(joined(t.x));
  lines.push_back("K at the nodes, then the quantile level");
  for (int j = 1; j <= 15; ++j) lines.push_back(joined(t.k[j]) + " " + number(t.levels[j]));
  return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines, std::string_view eol = "\r\n",
                              bool final_line_end = true) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_line_end) text += eol;
  }
  return text;
}

inline std::string table_text(const table_data& t, std::string_view eol = "\r\n") {
  return join_lines(table_lines(t), eol);
}

// The interpolated K of every curve of the table at the (clamped) predictor value.
inline reference::fifteen reference_quantiles(const table_data& t, double clamped) {
  reference::fifteen k{};
  for (int j = 1; j <= 15; ++j) k[j] = reference::interpolate(t.x, t.k[j], clamped);
  return k;
}

// Puts a table straight into the state, as a successful load would leave it.
inline void put_table(orvel::query_state& state, int t, const table_data& data) {
  state.node_count[t] = static_cast<int>(data.x.size());
  for (int j = 1; j <= 15; ++j) {
    auto& curve = state.node_table[t][j];
    curve.count = state.node_count[t];
    for (std::size_t i = 0; i < data.x.size(); ++i) {
      curve.x[i] = data.x[i];
      curve.k[i] = data.k[j][i];
    }
  }
  for (int j = 1; j <= 15; ++j) state.quantile_levels[j] = data.levels[j];
}

inline void put_grid(orvel::query_state& state, const reference::grid& g) {
  state.merged_cdf.count = g.count;
  for (int i = 1; i <= g.count; ++i) {
    state.merged_cdf.k[i] = g.k[i];
    state.merged_cdf.p[i] = g.p[i];
  }
}

inline reference::grid grid_of(const orvel::query_state& state) {
  reference::grid g;
  g.count = state.merged_cdf.count;
  for (int i = 1; i <= g.count; ++i) {
    g.k.push_back(state.merged_cdf.k[i]);
    g.p.push_back(state.merged_cdf.p[i]);
  }
  return g;
}

inline std::unique_ptr<orvel::query_state> fresh_state() {
  return std::make_unique<orvel::query_state>();
}

// Owns a fresh temporary directory that the state reads its node tables from.
class table_directory_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-tables-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    state_->table_directory = directory_;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  void write_file(const std::string& name, std::string_view content) {
    std::ofstream out(directory_ / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << name;
  }

  std::filesystem::path directory_;
  std::unique_ptr<orvel::query_state> state_ = fresh_state();
};

// Whether `message` speaks of line n ("line 12" does not count as line 1).
inline bool mentions_line(const std::string& message, int n) {
  const std::string wanted = "line " + std::to_string(n);
  for (auto at = message.find(wanted); at != std::string::npos; at = message.find(wanted, at + 1)) {
    const auto after = at + wanted.size();
    if (after == message.size() || !std::isdigit(static_cast<unsigned char>(message[after])))
      return true;
  }
  return false;
}

}  // namespace engine_test
