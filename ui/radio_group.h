// A captioned group of radio buttons, one item per line, the items sharing the group's height.
// The selected item is its index from 0; -1 when none is selected.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace orvel {

class radio_group : public QGroupBox {
  Q_OBJECT

 public:
  radio_group(const QString& caption, const QStringList& items, QWidget* parent);

  int item_index() const;
  void set_item_index(int index);
  QRadioButton* item(int index) const;
  int item_count() const { return static_cast<int>(buttons_.size()); }

 signals:
  // The user or the program selected another item.
  void selection_changed(int index);

 private:
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

}  // namespace orvel
