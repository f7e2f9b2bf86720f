/*
 * Shows a shared GridModel in a table view by polling it: a timer compares version numbers and
 * copies a snapshot into the table model when they differ. Widths asked for are kept in twips
 * apart from the view, so one set before its column exists takes effect when that column is
 * inserted.
 */
#include "qbx/apps/grid_view.h"

#include <QHeaderView>

namespace qbx::apps {

// Red is the lowest byte: 0x000000FF gives pure red, 0x00FF0000 pure blue.
QColor ColorFromBgr(std::uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

GridView::GridView(std::shared_ptr<GridModel> model, QWidget* parent, int refreshMs)
    : QTableView(parent), model_(std::move(model)) {
  setModel(&table_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Connected before the Refresh below, whose newly inserted columns need their remembered widths.
  connect(&table_, &QAbstractItemModel::columnsInserted, this,
          [this](const QModelIndex&, int first, int last) { ApplyWidths(first, last); });
  connect(&timer_, &QTimer::timeout, this, &GridView::Refresh);
  timer_.start(refreshMs);
  Refresh();
}

void GridView::SetColWidthTwips(int col, int twips) {
  twips_[col] = twips;
  ApplyWidths(col, col);
}

void GridView::ApplyWidths(int first, int last) {
  for (auto it = twips_.lower_bound(first); it != twips_.end() && it->first <= last; ++it) {
    // At 96 DPI, 1000 twips make 1000 * 96 / 1440 = 66 pixels, the fraction dropped; ColWidthTwips
    // then reads back 990.
    setColumnWidth(it->first, it->second * logicalDpiX() / 1440);
  }
}

int GridView::ColWidthTwips(int col) const {
  const int dpi = logicalDpiX();
  return dpi > 0 ? columnWidth(col) * 1440 / dpi : 0;
}

void GridView::AllowUserResizing(bool allow) {
  horizontalHeader()->setSectionResizeMode(allow ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void GridView::Refresh() {
  // The table starts at version 0 and a GridModel at 1, so the first call copies.
  if (model_->Version() == table_.ShownVersion()) return;
  table_.Show(model_->Snapshot());
}

}  // namespace qbx::apps
