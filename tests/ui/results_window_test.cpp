// The results window opened from the query window after a report: the same statistics and
// predictors as the report, K in SI or US customary units, marks on clamped predictors, and the
// chart and table exports.
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/text_file.h"
#include "tests/ui/node_table_fixture.h"
#include "tests/ui/window_test.h"
#include "ui/input_query_form.h"
#include "ui/query_results_form.h"

namespace orvel::testing {
namespace {

// The report's lines split at TABs, each piece without the blanks around it.
std::vector<std::vector<std::string>> report_lines(const std::filesystem::path& file) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(read_text_file(file));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> pieces;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      pieces.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    lines.push_back(pieces);
  }
  return lines;
}

// The report's ten statistics by their label: "mean K" -> "0.01234".
std::map<std::string, std::string> report_statistics(const std::filesystem::path& file) {
  std::map<std::string, std::string> statistics;
  for (const auto& line : report_lines(file)) {
    if (line.size() == 2 &&
        (line[0].find(" K") != std::string::npos || line[0].rfind("K q=", 0) == 0)) {
      statistics[line[0]] = line[1];
    }
  }
  return statistics;
}

// The report's K / CDF / PDF rows as CSV rows.
std::vector<std::string> report_table_as_csv(const std::filesystem::path& file) {
  std::vector<std::string> rows;
  bool in_table = false;
  for (const auto& line : report_lines(file)) {
    if (in_table && line.size() == 3) rows.push_back(line[0] + "," + line[1] + "," + line[2]);
    if (line.size() == 3 && line[0] == "K") in_table = true;
  }
  return rows;
}

std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(read_text_file(file));
  for (std::string line; std::getline(text, line);) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "no CR LF after " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string cell(const QTableWidget* table, int row, int column) {
  return table->item(row, column)->text().toStdString();
}

class results_window_test : public window_test {
 protected:
  void SetUp() override {
    window_test::SetUp();
    write_node_tables(in_directory(""));
    state->fixed_seed = 11;
  }

  // Runs PROCESS QUERY with the given Om, opens the results window and lets `use` work it.
  void with_results(double om, std::function<void(TForm4&)> use) {
    TForm2 query(*state, user);
    query.FloatSpinEdit1->setValue(-1.75);
    query.FloatSpinEdit2->setValue(om);
    query.FloatSpinEdit3->setValue(1.25);
    query.Edit1->setText("plot 9");
    click(query.BitBtn1);
    ASSERT_TRUE(query.BitBtn5->isEnabled());
    bool opened = false;
    when_modal_opens<TForm4>([&](TForm4& results) {
      opened = true;
      use(results);
    });
    click(query.BitBtn5);
    EXPECT_TRUE(opened);
  }

  std::filesystem::path report() const { return in_directory("K_output_file.txt"); }
};

TEST_F(results_window_test, ShowsTheReportsStatisticsInSiUnits) {
  with_results(2.5, [this](TForm4& results) {
    const std::map<std::string, std::string> reported = report_statistics(report());
    ASSERT_EQ(reported.size(), 10u);
    const QTableWidget* table = results.StringGrid2;
    ASSERT_EQ(table->rowCount(), 10);
    for (int row = 0; row < table->rowCount(); ++row) {
      SCOPED_TRACE(cell(table, row, 0));
      ASSERT_EQ(reported.count(cell(table, row, 0)), 1u);
      EXPECT_EQ(cell(table, row, 1), reported.at(cell(table, row, 0)));
    }
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "K [t ha h ha-1 MJ-1 mm-1]");
    EXPECT_EQ(results.Label1->text(), "SOIL_ID_CODE: plot 9");
    EXPECT_EQ(results.Label2->text(), "Soil in Cool/Temperate climate");
    EXPECT_EQ(results.Label3->text(), "Rock fragmente volume < 10 %");
    EXPECT_EQ(results.Label4->text(), "Merging operator: logical AND (INTERSECTION of CDFs)");
  });
}

TEST_F(results_window_test, SwitchesKToUsCustomaryUnitsAndBack) {
  with_results(2.5, [this](TForm4& results) {
    const std::map<std::string, std::string> reported = report_statistics(report());
    const QTableWidget* table = results.StringGrid2;
    results.RadioGroup1->item(1)->click();
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(),
              "K [ton acre h (hundreds of acre ft tonf in)-1]");
    const auto k_axis = results.Chart1->chart()->axes(Qt::Horizontal);
    ASSERT_EQ(k_axis.size(), 1);
    EXPECT_EQ(k_axis[0]->titleText(), "K [ton acre h (hundreds of acre ft tonf in)-1]");
    for (int row = 0; row < table->rowCount(); ++row) {
      SCOPED_TRACE(cell(table, row, 0));
      const double si = std::stod(reported.at(cell(table, row, 0)));
      // The report's value is rounded to five decimals; so is the one shown.
      EXPECT_NEAR(std::stod(cell(table, row, 1)), si / 0.1317, 0.5e-5 / 0.1317 + 0.5e-5);
      EXPECT_EQ(cell(table, row, 1).size() - cell(table, row, 1).find('.'), 6u);
    }
    results.RadioGroup1->item(0)->click();
    for (int row = 0; row < table->rowCount(); ++row) {
      EXPECT_EQ(cell(table, row, 1), reported.at(cell(table, row, 0)));
    }
  });
}

TEST_F(results_window_test, TheChartHasTheCdfThePdfAndTheMarks) {
  with_results(2.5, [this](TForm4& results) {
    const std::map<std::string, std::string> reported = report_statistics(report());
    std::map<QString, QLineSeries*> series;
    for (QAbstractSeries* one : results.Chart1->chart()->series()) {
      series[one->name()] = qobject_cast<QLineSeries*>(one);
    }
    ASSERT_EQ(series.size(), 6u);
    const std::vector<std::string> table = report_table_as_csv(report());
    ASSERT_NE(series["CDF"], nullptr);
    EXPECT_EQ(series["CDF"]->count(), static_cast<qsizetype>(table.size()));
    EXPECT_EQ(series["CDF"]->at(0).x(), state->merged_cdf.k[1]);
    EXPECT_EQ(series["PDF"]->at(1).y(), state->merged_pdf[2]);
    for (const auto& [mark, label] : {std::pair{"P10", "K q=0.10"}, std::pair{"P50", "K q=0.50"},
                                      std::pair{"P90", "K q=0.90"}, std::pair{"mean", "mean K"}}) {
      SCOPED_TRACE(mark);
      ASSERT_NE(series[mark], nullptr);
      EXPECT_NEAR(series[mark]->at(0).x(), std::stod(reported.at(label)), 0.5e-5);
    }
  });
}

TEST_F(results_window_test, ShowsThePredictorsUsedAndMarksTheClampedOnes) {
  // Om nodes from 1 to 8: the usable range is 1 to 5, so an Om of 15 is moved to 5.
  write_node_table(in_directory("cold-om-fine.nod"), 0.010, {-1, 1, 2, 3, 5, 8});
  with_results(15, [this](TForm4& results) {
    const QTableWidget* table = results.StringGrid1;
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(cell(table, 0, 0), "Dg (log units)");
    EXPECT_EQ(cell(table, 0, 1), "-1.75");
    EXPECT_EQ(cell(table, 0, 2), "-1.750  ");
    EXPECT_EQ(cell(table, 1, 0), "Om (%)");
    EXPECT_EQ(cell(table, 1, 1), "15.00");
    EXPECT_EQ(cell(table, 1, 2), "5.000 *");
    EXPECT_EQ(table->item(1, 2)->foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(cell(table, 2, 2), "1.250  ");
    EXPECT_TRUE(results.Label5->isVisibleTo(&results));

    // The values used are the report's.
    const auto lines = report_lines(report());
    const auto om_line = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
      return !line.empty() && line[0].rfind("Om (%) value:", 0) == 0;
    });
    ASSERT_NE(om_line, lines.end());
    EXPECT_EQ(om_line->at(0), "Om (%) value:        5.000");
  });
}

TEST_F(results_window_test, HasNoClampNoteWhenNoValueWasMoved) {
  with_results(2.5, [](TForm4& results) {
    EXPECT_FALSE(results.Label5->isVisibleTo(&results));
    for (int row = 0; row < results.StringGrid1->rowCount(); ++row) {
      EXPECT_EQ(cell(results.StringGrid1, row, 2).find('*'), std::string::npos);
    }
  });
}

TEST_F(results_window_test, ExportsTheChartAsPngAndSvgAndTheTableAsCsv) {
  with_results(2.5, [this](TForm4& results) {
    user.save_answers = {QString("chart"), QString("drawing.svg"), QString("table")};
    click(results.BitBtn1);
    click(results.BitBtn2);
    click(results.BitBtn3);
    EXPECT_TRUE(user.messages.size() == 1u) << "only the query's own message";

    ASSERT_EQ(user.save_requests.size(), 3u);
    EXPECT_EQ(user.save_requests[0].filter.mask, "*.png");
    EXPECT_EQ(user.save_requests[1].filter.mask, "*.svg");
    EXPECT_EQ(user.save_requests[2].filter.mask, "*.csv");
    EXPECT_EQ(user.save_requests[2].initial_directory.toStdString(), current_directory_text());

    EXPECT_EQ(read_text_file(in_directory("chart.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string svg = read_text_file(in_directory("drawing.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    const std::vector<std::string> csv = file_lines(in_directory("table.csv"));
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0], "K [t ha h ha-1 MJ-1 mm-1],CDF,PDF [per t ha h ha-1 MJ-1 mm-1]");
    EXPECT_EQ(std::vector<std::string>(csv.begin() + 1, csv.end()), report_table_as_csv(report()));
  });
}

TEST_F(results_window_test, ExportsTheTableInTheUnitsShown) {
  with_results(2.5, [this](TForm4& results) {
    results.RadioGroup1->item(1)->click();
    user.save_answers = {QString("table.csv")};
    click(results.BitBtn3);
    const std::vector<std::string> csv = file_lines(in_directory("table.csv"));
    const std::vector<std::string> si = report_table_as_csv(report());
    ASSERT_EQ(csv.size(), si.size() + 1);
    EXPECT_EQ(csv[0],
              "K [ton acre h (hundreds of acre ft tonf in)-1],CDF,PDF [per ton acre h (hundreds of "
              "acre ft tonf in)-1]");
    for (std::size_t i = 1; i < csv.size(); ++i) {
      double k_us = 0, p_us = 0, pdf_us = 0, k_si = 0, p_si = 0, pdf_si = 0;
      char comma = 0;
      std::istringstream(csv[i]) >> k_us >> comma >> p_us >> comma >> pdf_us;
      std::istringstream(si[i - 1]) >> k_si >> comma >> p_si >> comma >> pdf_si;
      EXPECT_NEAR(k_us, k_si / 0.1317, 1e-4);
      EXPECT_EQ(p_us, p_si);
      EXPECT_NEAR(pdf_us, pdf_si * 0.1317, 1e-3);
    }
  });
}

TEST_F(results_window_test, AnExportThatCannotBeWrittenIsReportedWithItsPath) {
  with_results(2.5, [this](TForm4& results) {
    user.save_answers = {QString("no such folder/chart.png")};
    click(results.BitBtn1);
    ASSERT_EQ(user.messages.size(), 2u);
    EXPECT_TRUE(user.messages[1].startsWith("no such folder/chart.png: cannot create"))
        << user.messages[1].toStdString();
    EXPECT_TRUE(results.isVisible());
  });
}

}  // namespace
}  // namespace orvel::testing
