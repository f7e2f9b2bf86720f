#include "qbx/apps/grid_table_model.h"

#include <QBrush>
#include <utility>

#include "qbx/apps/grid_view.h"

namespace qbx::apps {

namespace {

Qt::Alignment QtAlignment(int alignment) {
  return alignment == kAlignRightCenter ? (Qt::AlignRight | Qt::AlignVCenter)
                                        : (Qt::AlignLeft | Qt::AlignVCenter);
}

// What a cell or a header section shows for a role. Columns keep their widths,
// so a long VIN or description is cut in its cell: the tooltip shows it whole.
QVariant CellData(const GridCell& cell, int role) {
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(cell.text);
    case Qt::TextAlignmentRole:
      return static_cast<int>(QtAlignment(cell.alignment));
    case Qt::BackgroundRole:
      return cell.background ? QVariant(QBrush(ColorFromBgr(*cell.background))) : QVariant();
    default:
      return QVariant();
  }
}

}  // namespace

GridTableModel::GridTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int GridTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || shown_.rows == 0 ? 0 : shown_.rows - 1;
}

int GridTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_.cols;
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() + 1 >= shown_.rows || index.column() >= shown_.cols) {
    return QVariant();
  }
  return CellData(shown_.At(index.row() + 1, index.column()), role);
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers are hidden; a horizontal one never shows Qt's numbers.
  if (orientation != Qt::Horizontal || section < 0 || section >= shown_.cols || shown_.rows == 0) {
    return QVariant();
  }
  return CellData(shown_.At(0, section), role);
}

namespace {

// keep at rows x cols: the cells inside keep's size stay, the others come from
// fill (which is at least that size).
GridSnapshot Resized(const GridSnapshot& keep, const GridSnapshot& fill, int rows, int cols) {
  GridSnapshot out{rows, cols, {}, keep.version};
  out.cells.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      out.cells.push_back(r < keep.rows && c < keep.cols ? keep.At(r, c) : fill.At(r, c));
    }
  }
  return out;
}

int DataRows(int rows) {
  return rows > 0 ? rows - 1 : 0;
}

}  // namespace

void GridTableModel::Show(GridSnapshot next) {
  // The size follows in steps the views understand (removed, then inserted
  // columns and rows), so they keep their column widths; a reset would not.
  const bool headerMoved = (shown_.rows == 0) != (next.rows == 0);
  if (next.cols < shown_.cols) {
    beginRemoveColumns(QModelIndex(), next.cols, shown_.cols - 1);
    shown_ = Resized(shown_, next, shown_.rows, next.cols);
    endRemoveColumns();
  }
  if (DataRows(next.rows) < DataRows(shown_.rows)) {
    beginRemoveRows(QModelIndex(), DataRows(next.rows), DataRows(shown_.rows) - 1);
    shown_ = Resized(shown_, next, next.rows, shown_.cols);
    endRemoveRows();
  }
  if (next.cols > shown_.cols) {
    beginInsertColumns(QModelIndex(), shown_.cols, next.cols - 1);
    shown_ = Resized(shown_, next, shown_.rows, next.cols);
    endInsertColumns();
  }
  if (DataRows(next.rows) > DataRows(shown_.rows)) {
    beginInsertRows(QModelIndex(), DataRows(shown_.rows), DataRows(next.rows) - 1);
    shown_ = Resized(shown_, next, next.rows, shown_.cols);
    endInsertRows();
  }
  // The header row alone may come or go (no data row changes with it).
  if (shown_.rows != next.rows) shown_ = Resized(shown_, next, next.rows, shown_.cols);
  std::swap(shown_, next);
  SignalChangedCells(next);
  if (headerMoved && shown_.cols > 0) emit headerDataChanged(Qt::Horizontal, 0, shown_.cols - 1);
}

void GridTableModel::SignalChangedCells(const GridSnapshot& before) {
  // One signal a changed run of cells in a row; the header's as its sections.
  for (int r = 0; r < shown_.rows; ++r) {
    int c = 0;
    while (c < shown_.cols) {
      if (shown_.At(r, c) == before.At(r, c)) {
        ++c;
        continue;
      }
      const int first = c;
      while (c < shown_.cols && !(shown_.At(r, c) == before.At(r, c))) ++c;
      if (r == 0) {
        emit headerDataChanged(Qt::Horizontal, first, c - 1);
      } else {
        emit dataChanged(index(r - 1, first), index(r - 1, c - 1));
      }
    }
  }
}

}  // namespace qbx::apps
