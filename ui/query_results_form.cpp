#include "ui/query_results_form.h"

#include <QBuffer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/errors.h"
#include "engine/number_text.h"
#include "engine/text_file.h"
#include "results/query_run.h"
#include "ui/command_guard.h"
#include "ui/controls.h"
#include "ui/current_directory.h"
#include "ui/file_choice.h"
#include "ui/form_design.h"
#include "ui/input_query_form.h"
#include "ui/main_form.h"
#include "ui/path_text.h"

namespace orvel {

namespace {

// The query window's colour: the results belong to it.
const QColor window_colour(255, 158, 94);
const QColor plot_colour(255, 255, 255);
const QColor pdf_colour(200, 0, 0);
const QColor p10_colour(0, 128, 0);
const QColor p90_colour(0, 128, 128);
const QColor median_colour(0, 0, 0);
const QColor mean_colour(160, 0, 160);

// The report's decimals: K with five, CDF and PDF with three, predictors with three.
constexpr int k_decimals = 5;
constexpr int probability_decimals = 3;
constexpr int predictor_decimals = 3;
constexpr int field_decimals = 2;

QString operator_text(int merge_operator) {
  switch (merge_operator) {
    case 1:
      return QStringLiteral("Merging operator: logical AND (INTERSECTION of CDFs)");
    case 2:
      return QStringLiteral("Merging operator: logical OR (UNION of CDFs)");
    default:
      return QStringLiteral("Merging operator: none");
  }
}

QStringList predictor_names(int climate_condition) {
  if (condition_uses_three_predictors(climate_condition)) {
    return {QStringLiteral("Dg (log units)"), QStringLiteral("Om (%)"),
            QStringLiteral("Sg (log units)")};
  }
  return {QStringLiteral("total rock content (%)"), QStringLiteral("Dg (log units)")};
}

QString unit_caption(k_unit unit) {
  return unit == k_unit::si
             ? QStringLiteral("SI: ") + QLatin1String(k_unit_symbols(unit))
             : QStringLiteral("US customary: ") + QLatin1String(k_unit_symbols(unit));
}

QString k_title(k_unit unit) {
  return QStringLiteral("K [") + QLatin1String(k_unit_symbols(unit)) + QLatin1Char(']');
}

QTableWidgetItem* table_cell(const QString& text, Qt::Alignment alignment) {
  auto* cell = new QTableWidgetItem(text);
  cell->setTextAlignment(alignment | Qt::AlignVCenter);
  cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return cell;
}

QTableWidget* make_table(QWidget* parent, const char* name, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setObjectName(QLatin1String(name));
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->hide();
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::ContiguousSelection);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return table;
}

// Sizes the table to show every cell whole, without scrolling.
void fit_to_contents(QTableWidget* table) {
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->resizeColumnsToContents();
  const int frame = 2 * table->frameWidth();
  int width = frame;
  for (int column = 0; column < table->columnCount(); ++column) {
    width += table->columnWidth(column);
  }
  int height = frame + table->horizontalHeader()->sizeHint().height();
  for (int row = 0; row < table->rowCount(); ++row) height += table->rowHeight(row);
  table->setFixedSize(width, height);
}

// A step of 1, 2, 2.5 or 5 times a power of ten, at least `rough`.
double nice_step(double rough) {
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 2.5, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  return 10 * power;
}

// A vertical line over the CDF's height at `k`; the statistics table has its value.
QLineSeries* marker_line(const QString& name, double k, const QColor& colour, Qt::PenStyle style) {
  auto* line = new QLineSeries;
  line->setName(name);
  line->append(k, 0);
  line->append(k, 1);
  QPen pen(colour);
  pen.setWidth(2);
  pen.setStyle(style);
  line->setPen(pen);
  return line;
}

void write_file(const std::filesystem::path& path, const QByteArray& bytes) {
  text_file_writer out(path);
  out.write(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  out.close();
}

// The decimals that show every multiple of `step` exactly: 2.5 needs one, 0.25 two.
int decimals_of(double step) {
  constexpr int most = 9;
  for (int decimals = 0; decimals < most; ++decimals) {
    const double scaled = step * std::pow(10.0, decimals);
    if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) return decimals;
  }
  return most;
}

}  // namespace

const std::vector<statistic_row> statistic_rows = {
    {"mean K", &k_statistics::mean},   {"std dev K", &k_statistics::std_dev},
    {"modal K", &k_statistics::modal}, {"minimum K", &k_statistics::minimum},
    {"K q=0.10", &k_statistics::q10},  {"K q=0.25", &k_statistics::q25},
    {"K q=0.50", &k_statistics::q50},  {"K q=0.75", &k_statistics::q75},
    {"K q=0.90", &k_statistics::q90},  {"maximum K", &k_statistics::maximum},
};

query_results collect_query_results(const query_state& state, const k_statistics& statistics,
                                    double dg, double om, double sg, double rock) {
  query_results results;
  results.soil_id_code = state.soil_id_code;
  results.climate_condition = state.climate_condition;
  results.merge_operator = state.merge_operator;
  results.statistics = statistics;

  // The entered values in the tables' order, by the query's own rule.
  auto entered = std::make_unique<query_state>();
  entered->climate_condition = state.climate_condition;
  assign_predictors(*entered, dg, om, sg, rock);
  const QStringList names = predictor_names(state.climate_condition);
  for (int t = 1; t <= predictor_count(state.climate_condition); ++t) {
    results.predictors.push_back(
        {names[t - 1], entered->predictor_value[t], state.predictor_value[t]});
  }

  for (int i = 1; i <= state.merged_cdf.count; ++i) {
    results.k.push_back(state.merged_cdf.k[i]);
    results.cdf.push_back(state.merged_cdf.p[i]);
    results.pdf.push_back(state.merged_pdf[i]);
  }
  return results;
}

std::string cdf_pdf_csv(const query_results& results, k_unit unit) {
  // The numbers as the report writes them, with a period whatever the user's number format.
  std::string csv = "K [" + std::string(k_unit_symbols(unit)) + "],CDF,PDF [per " +
                    std::string(k_unit_symbols(unit)) + "]\r\n";
  for (std::size_t i = 0; i < results.k.size(); ++i) {
    csv += format_fixed(k_in_unit(results.k[i], unit), k_decimals, 0) + ',' +
           format_fixed(results.cdf[i], probability_decimals, 0) + ',' +
           format_fixed(density_in_unit(results.pdf[i], unit), probability_decimals, 0) + "\r\n";
  }
  return csv;
}

TForm4::TForm4(query_results results, user_interaction& ui, QWidget* parent)
    : QDialog(parent), results_(std::move(results)), ui_(ui) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(QLatin1String(application_title) + QStringLiteral(" - QUERY RESULTS"));
  set_background(this, window_colour);

  Label1 =
      make_label(this, "Label1",
                 QStringLiteral("SOIL_ID_CODE: ") + QString::fromStdString(results_.soil_id_code));
  set_pixel_font(Label1, 19, true);
  set_text_colour(Label1, colour::blue);

  GroupBox1 = new QGroupBox(QStringLiteral("Query"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  Label2 = make_label(GroupBox1, "Label2", climate_line(results_.climate_condition));
  Label3 = make_label(GroupBox1, "Label3", rock_fragment_line(results_.climate_condition));
  Label4 = make_label(GroupBox1, "Label4", operator_text(results_.merge_operator));
  StringGrid1 =
      make_table(GroupBox1, "StringGrid1",
                 {QStringLiteral("Predictor"), QStringLiteral("Entered"), QStringLiteral("Used")});
  Label5 = make_label(GroupBox1, "Label5",
                      QStringLiteral("* moved into the node tables' range (clamped)"));

  GroupBox2 = new QGroupBox(QStringLiteral("Soil erodibility K statistics"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  RadioGroup1 =
      new radio_group(QStringLiteral("Units of K"),
                      {unit_caption(k_unit::si), unit_caption(k_unit::us_customary)}, this);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup1->set_item_index(0);
  StringGrid2 = make_table(GroupBox2, "StringGrid2", {QStringLiteral("Statistic"), QString()});

  for (QGroupBox* box : {GroupBox1, GroupBox2}) {
    set_pixel_font(box, 16, false);
    set_text_colour(box, colour::red);
  }
  // The boxes' captions are red and larger; their contents keep the window's look.
  for (QWidget* inside :
       std::initializer_list<QWidget*>{Label2, Label3, Label4, StringGrid1, Label5, StringGrid2}) {
    inside->setFont(font());
    set_text_colour(inside, Qt::black);
  }
  for (QLabel* label : {Label2, Label3, Label4}) {
    set_bold(label);
    set_text_colour(label, colour::blue);
  }

  Chart1 = new QChartView(this);
  Chart1->setObjectName(QStringLiteral("Chart1"));
  Chart1->setRenderHint(QPainter::Antialiasing);
  Chart1->setMinimumSize(600, 460);

  BitBtn1 = make_button(this, "BitBtn1", QStringLiteral("Save chart as PNG"));
  BitBtn2 = make_button(this, "BitBtn2", QStringLiteral("Save chart as SVG"));
  BitBtn3 = make_button(this, "BitBtn3", QStringLiteral("Save K, CDF, PDF as CSV"));
  BitBtn4 = make_button(this, "BitBtn4", QStringLiteral("CLOSE"));
  for (QPushButton* button : {BitBtn1, BitBtn2, BitBtn3, BitBtn4}) {
    set_bold(button);
    // The room the other windows give their buttons' texts.
    const QSize needed = needed_size(button);
    button->setMinimumSize(needed.width() + 16, std::max(needed.height(), 30));
  }

  auto* query_layout = new QVBoxLayout(GroupBox1);
  query_layout->addWidget(Label2);
  query_layout->addWidget(Label3);
  query_layout->addWidget(Label4);
  query_layout->addWidget(StringGrid1);
  query_layout->addWidget(Label5);
  auto* k_layout = new QVBoxLayout(GroupBox2);
  k_layout->addWidget(StringGrid2);
  k_layout->addStretch();

  auto* left = new QVBoxLayout;
  left->addWidget(GroupBox1);
  left->addWidget(GroupBox2, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(RadioGroup1, 0, Qt::AlignLeft);
  right->addWidget(Chart1, 1);
  auto* middle = new QHBoxLayout;
  middle->addLayout(left);
  middle->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  buttons->addWidget(BitBtn3);
  buttons->addStretch();
  buttons->addWidget(BitBtn4);
  auto* window_layout = new QVBoxLayout(this);
  window_layout->addWidget(Label1);
  window_layout->addLayout(middle, 1);
  window_layout->addLayout(buttons);

  // The predictors, with a mark where the node tables' range moved a value.
  bool any_clamped = false;
  StringGrid1->setRowCount(static_cast<int>(results_.predictors.size()));
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    const predictor_use& predictor = results_.predictors[static_cast<std::size_t>(row)];
    const QString used = user_fixed(predictor.used, predictor_decimals, locale()) +
                         (predictor.clamped() ? QStringLiteral(" *") : QStringLiteral("  "));
    StringGrid1->setItem(row, 0, table_cell(predictor.name, Qt::AlignLeft));
    StringGrid1->setItem(
        row, 1,
        table_cell(user_fixed(predictor.entered, field_decimals, locale()), Qt::AlignRight));
    StringGrid1->setItem(row, 2, table_cell(used, Qt::AlignRight));
    if (predictor.clamped()) {
      any_clamped = true;
      for (int column = 0; column < StringGrid1->columnCount(); ++column) {
        StringGrid1->item(row, column)->setForeground(colour::red);
      }
    }
  }
  Label5->setVisible(any_clamped);
  set_text_colour(Label5, colour::red);
  fit_to_contents(StringGrid1);

  StringGrid2->setRowCount(static_cast<int>(statistic_rows.size()));
  for (int row = 0; row < StringGrid2->rowCount(); ++row) {
    StringGrid2->setItem(
        row, 0,
        table_cell(QLatin1String(statistic_rows[static_cast<std::size_t>(row)].name),
                   Qt::AlignLeft));
  }

  show_statistics();
  draw_chart();
  // Not a table: its first cell would show as picked.
  BitBtn4->setFocus();

  connect(RadioGroup1, &radio_group::selection_changed, this,
          [this] { run_command(ui_, this, [this] { RadioGroup1Click(); }); });
  connect_command(BitBtn1, ui_, [this] { BitBtn1Click(); });
  connect_command(BitBtn2, ui_, [this] { BitBtn2Click(); });
  connect_command(BitBtn3, ui_, [this] { BitBtn3Click(); });
  connect_command(BitBtn4, ui_, [this] { BitBtn4Click(); });
}

k_unit TForm4::unit() const {
  return RadioGroup1->item_index() == 1 ? k_unit::us_customary : k_unit::si;
}

void TForm4::show_statistics() {
  StringGrid2->setHorizontalHeaderItem(1, new QTableWidgetItem(k_title(unit())));
  for (int row = 0; row < StringGrid2->rowCount(); ++row) {
    const double k_si = results_.statistics.*statistic_rows[static_cast<std::size_t>(row)].value;
    StringGrid2->setItem(
        row, 1,
        table_cell(user_fixed(k_in_unit(k_si, unit()), k_decimals, locale()), Qt::AlignRight));
  }
  fit_to_contents(StringGrid2);
}

void TForm4::draw_chart() {
  // A new chart for every unit: Qt Charts leaves the labels of removed axes behind.
  auto* chart = new QChart;
  chart->setBackgroundBrush(window_colour);
  chart->setPlotAreaBackgroundBrush(plot_colour);
  chart->setPlotAreaBackgroundVisible(true);
  chart->setLocalizeNumbers(true);
  chart->setLocale(locale());
  QFont title_font = font();
  title_font.setBold(true);
  title_font.setPixelSize(16);
  chart->setTitleFont(title_font);
  chart->setTitle(QStringLiteral("Merged CDF and PDF of K"));
  chart->legend()->setAlignment(Qt::AlignBottom);
  const std::unique_ptr<QChart> previous(Chart1->chart());
  Chart1->setChart(chart);

  const k_unit shown = unit();

  auto* cdf = new QLineSeries;
  cdf->setName(QStringLiteral("CDF"));
  auto* pdf = new QLineSeries;
  pdf->setName(QStringLiteral("PDF"));
  double highest_density = 0;
  for (std::size_t i = 0; i < results_.k.size(); ++i) {
    const double k = k_in_unit(results_.k[i], shown);
    const double density = density_in_unit(results_.pdf[i], shown);
    cdf->append(k, results_.cdf[i]);
    pdf->append(k, density);
    highest_density = std::max(highest_density, density);
  }
  QPen cdf_pen(colour::blue);
  cdf_pen.setWidth(3);
  cdf->setPen(cdf_pen);
  QPen pdf_pen(pdf_colour);
  pdf_pen.setWidth(3);
  pdf->setPen(pdf_pen);

  const k_statistics& statistics = results_.statistics;
  const std::vector<QLineSeries*> markers = {
      marker_line(QStringLiteral("P10"), k_in_unit(statistics.q10, shown), p10_colour,
                  Qt::DashLine),
      marker_line(QStringLiteral("P50"), k_in_unit(statistics.q50, shown), median_colour,
                  Qt::DashLine),
      marker_line(QStringLiteral("P90"), k_in_unit(statistics.q90, shown), p90_colour,
                  Qt::DashDotLine),
      marker_line(QStringLiteral("mean"), k_in_unit(statistics.mean, shown), mean_colour,
                  Qt::DotLine),
  };

  auto* k_axis = new QValueAxis;
  k_axis->setTitleText(k_title(shown));
  auto* cdf_axis = new QValueAxis;
  cdf_axis->setTitleText(QStringLiteral("CDF"));
  // Both vertical axes in five steps, so that they share the grid lines.
  constexpr int steps = 5;
  cdf_axis->setRange(0, 1);
  cdf_axis->setTickCount(steps + 1);
  cdf_axis->setLabelFormat(QStringLiteral("%.1f"));
  auto* pdf_axis = new QValueAxis;
  // The units are on the K axis; the US ones do not fit the height of this one.
  pdf_axis->setTitleText(QStringLiteral("PDF [per unit of K]"));
  const double pdf_step = highest_density > 0 ? nice_step(highest_density / steps) : 0.2;
  pdf_axis->setRange(0, steps * pdf_step);
  pdf_axis->setTickCount(steps + 1);
  pdf_axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals_of(pdf_step)));
  QFont axis_font = font();
  axis_font.setBold(true);
  for (QValueAxis* axis : {k_axis, cdf_axis, pdf_axis}) axis->setTitleFont(axis_font);
  cdf_axis->setTitleBrush(colour::blue);
  pdf_axis->setTitleBrush(pdf_colour);
  if (!results_.k.empty()) {
    k_axis->setRange(k_in_unit(results_.k.front(), shown), k_in_unit(results_.k.back(), shown));
  }
  k_axis->setLabelFormat(QStringLiteral("%.3f"));
  k_axis->applyNiceNumbers();

  chart->addAxis(k_axis, Qt::AlignBottom);
  chart->addAxis(cdf_axis, Qt::AlignLeft);
  chart->addAxis(pdf_axis, Qt::AlignRight);
  chart->addSeries(cdf);
  cdf->attachAxis(k_axis);
  cdf->attachAxis(cdf_axis);
  chart->addSeries(pdf);
  pdf->attachAxis(k_axis);
  pdf->attachAxis(pdf_axis);
  for (QLineSeries* marker : markers) {
    chart->addSeries(marker);
    marker->attachAxis(k_axis);
    marker->attachAxis(cdf_axis);
  }
}

void TForm4::RadioGroup1Click() {
  show_statistics();
  draw_chart();
}

std::optional<std::filesystem::path> TForm4::choose_export(const QString& title,
                                                           const file_filter& filter,
                                                           const QString& extension) {
  const std::optional<QString> path =
      choose_file(ui_, this, file_choice::save,
                  {title, path_from_native(current_directory_text()), filter, extension});
  if (!path) return std::nullopt;
  return std::filesystem::path(native_path(*path));
}

void TForm4::BitBtn1Click() {
  const std::optional<std::filesystem::path> path =
      choose_export(QStringLiteral("Save the chart as a PNG image"),
                    {QStringLiteral("PNG images"), QStringLiteral("*.png")}, QStringLiteral("png"));
  if (!path) return;
  // At twice the screen's resolution, sharp enough for print.
  constexpr int resolution = 2;
  QImage image(Chart1->size() * resolution, QImage::Format_ARGB32);
  image.setDevicePixelRatio(resolution);
  image.fill(window_colour);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  Chart1->render(&painter, QRectF(Chart1->rect()));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    throw orvel_error(path->string() + ": cannot make the PNG image of the chart");
  }
  write_file(*path, bytes);
}

void TForm4::BitBtn2Click() {
  const std::optional<std::filesystem::path> path = choose_export(
      QStringLiteral("Save the chart as an SVG drawing"),
      {QStringLiteral("SVG drawings"), QStringLiteral("*.svg")}, QStringLiteral("svg"));
  if (!path) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator drawing;
  drawing.setOutputDevice(&buffer);
  drawing.setSize(Chart1->size());
  drawing.setViewBox(QRect(QPoint(0, 0), Chart1->size()));
  drawing.setTitle(Chart1->chart()->title());
  QPainter painter;
  if (!painter.begin(&drawing)) {
    throw orvel_error(path->string() + ": cannot make the SVG drawing of the chart");
  }
  Chart1->render(&painter);
  painter.end();
  write_file(*path, bytes);
}

void TForm4::BitBtn3Click() {
  const std::optional<std::filesystem::path> path =
      choose_export(QStringLiteral("Save K, CDF and PDF as a CSV table"),
                    {QStringLiteral("CSV tables"), QStringLiteral("*.csv")}, QStringLiteral("csv"));
  if (!path) return;
  const std::string csv = cdf_pdf_csv(results_, unit());
  write_file(*path, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())));
}

void TForm4::BitBtn4Click() {
  reject();
}

}  // namespace orvel
