#include "ui/radio_group.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvel {

radio_group::radio_group(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(0);
  for (const QString& text : items) {
    auto* button = new QRadioButton(text, this);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    group_->addButton(button, static_cast<int>(buttons_.size()));
    layout->addWidget(button, 1);
    buttons_.push_back(button);
  }
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit selection_changed(id);
  });
}

int radio_group::item_index() const {
  return group_->checkedId();
}

void radio_group::set_item_index(int index) {
  if (index >= 0 && index < item_count())
    buttons_[static_cast<std::size_t>(index)]->setChecked(true);
}

QRadioButton* radio_group::item(int index) const {
  return buttons_.at(static_cast<std::size_t>(index));
}

}  // namespace orvel
