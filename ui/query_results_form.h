// The results window: what the report of a query holds, on screen. The statistics of K in SI or
// US customary units, a chart of the merged CDF and the PDF with P10, P50, P90 and the mean
// marked, the predictor values used with a mark where the node tables' range moved a value, the
// condition and the operator; the chart can be saved as PNG or SVG and the K / CDF / PDF table as
// CSV.
#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/k_units.h"
#include "engine/query_state.h"
#include "engine/statistics.h"
#include "ui/radio_group.h"
#include "ui/user_interaction.h"

class QChart;
class QChartView;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace orvel {

// A predictor of the query: the value entered and the value the query used.
struct predictor_use {
  QString name;
  double entered = 0;
  double used = 0;
  // Moved into its node table's range.
  bool clamped() const { return used != entered; }
};

// What the report of a query shows, kept once the query has written it.
struct query_results {
  std::string soil_id_code;
  int climate_condition = 0;
  int merge_operator = 0;
  std::vector<predictor_use> predictors;  // in the order of the condition's tables
  k_statistics statistics;
  // The merged CDF's grid points in order, and the density at each.
  std::vector<double> k;
  std::vector<double> cdf;
  std::vector<double> pdf;
};

// The results of the query that has just written its report: `statistics` as the report has them,
// the rest from the state the query left; dg to rock are the values entered.
query_results collect_query_results(const query_state& state, const k_statistics& statistics,
                                    double dg, double om, double sg, double rock);

// The statistics in the order and with the names the report gives them.
struct statistic_row {
  const char* name;
  double k_statistics::*value;
};
extern const std::vector<statistic_row> statistic_rows;

class TForm4 : public QDialog {
  Q_OBJECT

 public:
  TForm4(query_results results, user_interaction& ui, QWidget* parent = nullptr);

  QLabel* Label1;  // soil ID code
  QGroupBox* GroupBox1;
  QLabel* Label2;             // climate
  QLabel* Label3;             // rock fragments
  QLabel* Label4;             // operator
  QTableWidget* StringGrid1;  // predictors
  QLabel* Label5;             // what the clamp mark means
  QGroupBox* GroupBox2;
  radio_group* RadioGroup1;   // units of K
  QTableWidget* StringGrid2;  // statistics
  QChartView* Chart1;
  QPushButton* BitBtn1;  // chart as PNG
  QPushButton* BitBtn2;  // chart as SVG
  QPushButton* BitBtn3;  // table as CSV
  QPushButton* BitBtn4;  // CLOSE

  void RadioGroup1Click();
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();

  k_unit unit() const;

 private:
  void show_statistics();
  void draw_chart();
  std::optional<std::filesystem::path> choose_export(const QString& title,
                                                     const file_filter& filter,
                                                     const QString& extension);

  query_results results_;
  user_interaction& ui_;
};

// The K / CDF / PDF table in `unit` as CSV text: a header naming the unit, then a row per grid
// point with the report's decimals, CR LF after every line.
std::string cdf_pdf_csv(const query_results& results, k_unit unit);

}  // namespace orvel
