/*
 * Mirrors a GridModel into a Qt table by polling: the timer calls Refresh, which returns at once
 * if the version is unchanged and otherwise compares a new snapshot with the last one shown. Model
 * row 0 becomes the horizontal header, and model row r becomes table row r - 1. Column widths live
 * in the widget alone.
 */
#include "qbx/apps/grid_view.h"

#include <QHeaderView>

namespace qbx::apps {

namespace {

Qt::Alignment QtAlignment(int alignment) {
  return alignment == kAlignRightCenter ? (Qt::AlignRight | Qt::AlignVCenter)
                                        : (Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

QColor ColorFromBgr(std::uint32_t bgr) {
  // Red is the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

GridView::GridView(std::shared_ptr<GridModel> model, QWidget* parent, int refreshMs)
    : QTableWidget(parent), model_(std::move(model)) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(&timer_, &QTimer::timeout, this, &GridView::Refresh);
  timer_.start(refreshMs);
  Refresh();
}

void GridView::SetColWidthTwips(int col, int twips) {
  if (col >= columnCount()) setColumnCount(col + 1);
  // Integer division rounds down: at 96 DPI, 1000 twips become 66 pixels, which ColWidthTwips
  // reports as 990.
  setColumnWidth(col, twips * logicalDpiX() / 1440);
}

int GridView::ColWidthTwips(int col) const {
  const int dpi = logicalDpiX();
  return dpi > 0 ? columnWidth(col) * 1440 / dpi : 0;
}

void GridView::AllowUserResizing(bool allow) {
  horizontalHeader()->setSectionResizeMode(allow ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void GridView::Refresh() {
  if (model_->Version() == shown_.version) return;
  // A write that lands after the version check is already in this snapshot along with its version,
  // so no change is lost.
  GridSnapshot next = model_->Snapshot();
  const int dataRows = next.rows > 0 ? next.rows - 1 : 0;
  if (next.cols != columnCount()) setColumnCount(next.cols);
  if (dataRows != rowCount()) setRowCount(dataRows);
  static const GridCell kEmpty;
  for (int r = 0; r < next.rows; ++r) {
    for (int c = 0; c < next.cols; ++c) {
      const GridCell& cell = next.At(r, c);
      const bool wasShown = r < shown_.rows && c < shown_.cols;
      // A data cell new to the view is skipped while it equals a default cell. A new header cell
      // is always set, because Qt shows the column number where a header has no item.
      if (cell == (wasShown ? shown_.At(r, c) : kEmpty) && (wasShown || r != 0)) continue;
      QTableWidgetItem* item = r == 0 ? horizontalHeaderItem(c) : this->item(r - 1, c);
      if (item == nullptr) {
        item = new QTableWidgetItem;
        if (r == 0) {
          setHorizontalHeaderItem(c, item);
        } else {
          setItem(r - 1, c, item);
        }
      }
      // Columns keep their widths, so a long VIN or description is cut in
      // its cell: the tooltip shows it whole.
      const QString text = QString::fromStdString(cell.text);
      item->setText(text);
      item->setToolTip(text);
      item->setTextAlignment(QtAlignment(cell.alignment));
      if (cell.background) {
        item->setBackground(ColorFromBgr(*cell.background));
      } else {
        item->setBackground(QBrush());
      }
    }
  }
  shown_ = std::move(next);
}

}  // namespace qbx::apps
