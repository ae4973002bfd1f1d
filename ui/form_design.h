// Places a window's controls at their design places and sizes, in pixels, children of a group box
// relative to the area below its caption. The design assumes a narrower font than most desktops
// use: where a text needs more room, the design is widened as a whole (every left edge and width
// of the window by one factor) until every text fits its control and no two controls overlap, and
// a control whose text is still taller than its box grows downwards. A label that would run into
// the control after it on its line first moves left, as far as the room before it allows.
#pragma once

#include <QRect>
#include <vector>

class QLabel;
class QWidget;

namespace orvel {

class form_design {
 public:
  form_design(QWidget* window, int client_width, int client_height);

  // A control of fixed design size. A group box must be placed before its children.
  void box(QWidget* control, int left, int top, int width, int height);
  // A label that sizes itself to its text.
  void label(QLabel* control, int left, int top);

  // Lays the controls out with the smallest widening that fits, and gives the window its fixed
  // client size. Call once the texts are set.
  void apply();

  double horizontal_scale() const { return scale_; }

 private:
  struct item {
    QWidget* control;
    QRect design;
    bool sizes_itself;
  };

  void lay_out(double scale);
  void make_room_before_next(QWidget* label) const;
  bool fits(double scale) const;

  QWidget* window_;
  QSize client_;
  std::vector<item> items_;
  double scale_ = 1.0;
};

// The size a control needs to show its whole text (or its content, for fields).
QSize needed_size(const QWidget* control);

}  // namespace orvel
