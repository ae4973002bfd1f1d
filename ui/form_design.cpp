#include "ui/form_design.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <cmath>

namespace orvel {

namespace {

constexpr double max_scale = 2.5;
constexpr double scale_step = 0.01;
constexpr int group_box_inner_margin = 4;
// Room kept free at the window's right edge and below its lowest control.
constexpr int window_margin = 6;
// Room kept between a label and the controls beside it on its line.
constexpr int label_gap = 4;

int scaled(int value, double scale) {
  return static_cast<int>(std::lround(value * scale));
}

QPoint child_origin(const QWidget* parent) {
  const QMargins margins = parent->contentsMargins();
  return {margins.left(), margins.top()};
}

}  // namespace

QSize needed_size(const QWidget* control) {
  if (const auto* button = qobject_cast<const QPushButton*>(control)) {
    // The text and the button's own margins; Qt's size hint adds a minimum width the design
    // does not need.
    const QStyle* style = button->style();
    const int padding = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin) +
                             style->pixelMetric(QStyle::PM_DefaultFrameWidth));
    const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    return {text.width() + padding, text.height() + padding};
  }
  if (qobject_cast<const QLabel*>(control) || qobject_cast<const QAbstractButton*>(control)) {
    return control->sizeHint();
  }
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
    return group->layout() ? group->sizeHint() : group->minimumSizeHint();
  }
  return control->minimumSizeHint();
}

form_design::form_design(QWidget* window, int client_width, int client_height)
    : window_(window), client_(client_width, client_height) {}

void form_design::box(QWidget* control, int left, int top, int width, int height) {
  items_.push_back({control, QRect(left, top, width, height), false});
}

void form_design::label(QLabel* control, int left, int top) {
  items_.push_back({control, QRect(QPoint(left, top), QSize()), true});
}

void form_design::lay_out(double scale) {
  for (const item& placed : items_) {
    QWidget* control = placed.control;
    const QPoint origin =
        control->parentWidget() == window_ ? QPoint() : child_origin(control->parentWidget());
    const QPoint place = origin + QPoint(scaled(placed.design.left(), scale), placed.design.top());
    if (placed.sizes_itself) {
      control->setGeometry(QRect(place, control->sizeHint()));
      continue;
    }
    const QSize needed = needed_size(control);
    control->setGeometry(
        QRect(place, QSize(std::max(scaled(placed.design.width(), scale), needed.width()),
                           std::max(placed.design.height(), needed.height()))));
  }
  for (const item& placed : items_) {
    if (placed.sizes_itself) make_room_before_next(placed.control);
  }
  // Group boxes grow to hold their children; children were placed before, innermost last.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    auto* group = qobject_cast<QGroupBox*>(it->control);
    if (!group || group->layout()) continue;
    const QRect needed = group->childrenRect();
    if (needed.isNull()) continue;
    const QMargins margins = group->contentsMargins();
    const QSize size(
        std::max(group->width(), needed.right() + 1 + margins.right() + group_box_inner_margin),
        std::max(group->height(), needed.bottom() + 1 + margins.bottom() + group_box_inner_margin));
    group->resize(size);
  }
  QSize window_size(scaled(client_.width(), scale), client_.height());
  for (const item& placed : items_) {
    if (placed.control->parentWidget() != window_) continue;
    const int bottom = placed.control->geometry().bottom() + 1;
    if (bottom > client_.height()) {
      window_size.setHeight(std::max(window_size.height(), bottom + window_margin));
    }
  }
  window_->setFixedSize(window_size);
}

void form_design::make_room_before_next(QWidget* label) const {
  const QRect own = label->geometry();
  const QWidget* parent = label->parentWidget();
  int right_limit = INT_MAX;
  int left_limit = parent == window_ ? 0 : child_origin(parent).x();
  for (const item& other : items_) {
    const QWidget* control = other.control;
    if (control == label || control->parentWidget() != parent) continue;
    const QRect beside = control->geometry();
    if (beside.bottom() < own.top() || beside.top() > own.bottom()) continue;
    if (beside.left() >= own.left()) {
      right_limit = std::min(right_limit, beside.left() - label_gap);
    } else {
      left_limit = std::max(left_limit, beside.right() + 1 + label_gap);
    }
  }
  if (own.right() + 1 <= right_limit) return;
  label->move(std::max(left_limit, right_limit - own.width()), own.top());
}

bool form_design::fits(double scale) const {
  const int window_width = scaled(client_.width(), scale);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const QWidget* control = items_[i].control;
    const QWidget* parent = control->parentWidget();
    const QRect area = parent == window_
                           ? QRect(0, 0, window_width - window_margin, window_->height())
                           : parent->contentsRect();
    if (!area.contains(control->geometry())) return false;
    for (std::size_t j = i + 1; j < items_.size(); ++j) {
      const QWidget* other = items_[j].control;
      if (other->parentWidget() == parent && control->geometry().intersects(other->geometry())) {
        return false;
      }
    }
  }
  return true;
}

void form_design::apply() {
  for (double scale = 1.0; scale <= max_scale; scale += scale_step) {
    lay_out(scale);
    if (fits(scale)) {
      scale_ = scale;
      return;
    }
  }
  scale_ = max_scale;
  lay_out(scale_);
}

}  // namespace orvel
