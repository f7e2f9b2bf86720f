/*
 * Keeps the cells of a grid in one row-major vector behind a mutex, so that several threads can
 * write and read it. Cell and row writes go through CellLocked or SetRowLocked, which add rows on
 * demand but never columns. The version rises when content changes, so a reader can compare
 * Version before it pays for a Snapshot. Functions ending in Locked take no lock themselves and
 * rely on the caller to hold it.
 */
#include "qbx/apps/grid_model.h"

#include <algorithm>
#include <utility>

namespace qbx::apps {

GridModel::GridModel(int rows, int cols) : rows_(0), cols_(0) {
  // No lock is needed here, since no other thread can have the object yet.
  ResizeLocked(std::max(rows, 0), std::max(cols, 0));
}

int GridModel::Rows() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return rows_;
}

int GridModel::Cols() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return cols_;
}

void GridModel::SetRows(int rows) {
  std::lock_guard<std::mutex> lk(mutex_);
  ResizeLocked(std::max(rows, 0), cols_);
}

void GridModel::SetCols(int cols) {
  std::lock_guard<std::mutex> lk(mutex_);
  ResizeLocked(rows_, std::max(cols, 0));
}

// A cell's index depends on the column count, so the kept cells are moved one by one into a new
// vector: from 3 to 4 columns, cell (1,0) goes from index 3 to index 4. Cells outside the overlap
// are dropped, new ones are default cells.
void GridModel::ResizeLocked(int rows, int cols) {
  if (rows == rows_ && cols == cols_) return;
  std::vector<GridCell> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  const int keepRows = std::min(rows, rows_);
  const int keepCols = std::min(cols, cols_);
  for (int r = 0; r < keepRows; ++r) {
    for (int c = 0; c < keepCols; ++c) {
      cells[static_cast<std::size_t>(r) * cols + c] =
          std::move(cells_[static_cast<std::size_t>(r) * cols_ + c]);
    }
  }
  cells_ = std::move(cells);
  rows_ = rows;
  cols_ = cols;
  ++version_;
}

// The pointer goes stale at the next resize, so use it under the same lock. Writing row 5 of a
// 3-row grid makes 6 rows; a column past the end gives null and the write is dropped.
GridCell* GridModel::CellLocked(int row, int col) {
  if (row < 0 || col < 0 || col >= cols_) return nullptr;
  if (row >= rows_) ResizeLocked(row + 1, cols_);
  return &cells_[static_cast<std::size_t>(row) * cols_ + col];
}

void GridModel::SetText(int row, int col, std::string text) {
  std::lock_guard<std::mutex> lk(mutex_);
  GridCell* cell = CellLocked(row, col);
  if (cell == nullptr || cell->text == text) return;
  cell->text = std::move(text);
  ++version_;
}

// Leaves the version for text changes to the caller, so that a batch counts once. Surplus texts
// are ignored, and cells beyond a short list keep their text.
bool GridModel::SetRowLocked(int row, std::vector<std::string>& texts) {
  if (row < 0 || cols_ == 0) return false;
  if (row >= rows_) ResizeLocked(row + 1, cols_);
  bool changed = false;
  const std::size_t n = std::min(texts.size(), static_cast<std::size_t>(cols_));
  GridCell* cells = &cells_[static_cast<std::size_t>(row) * cols_];
  for (std::size_t c = 0; c < n; ++c) {
    if (cells[c].text == texts[c]) continue;
    cells[c].text = std::move(texts[c]);
    changed = true;
  }
  return changed;
}

void GridModel::SetRowTexts(int row, std::vector<std::string> texts) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (SetRowLocked(row, texts)) ++version_;
}

void GridModel::SetRowsTexts(int first, std::vector<std::vector<std::string>> rows,
                             bool emptyBelow) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (first < 0) return;
  bool changed = false;
  int row = first;
  // The call must stay left of the ||: on the right it would be skipped for every row after the
  // first change.
  for (std::vector<std::string>& texts : rows) changed = SetRowLocked(row++, texts) || changed;
  if (emptyBelow) {
    // Clearing stops at the first row whose column 0 is empty; rows below that one keep their
    // text.
    for (; cols_ > 0 && row < rows_ && !cells_[static_cast<std::size_t>(row) * cols_].text.empty();
         ++row) {
      for (int c = 0; c < cols_; ++c)
        cells_[static_cast<std::size_t>(row) * cols_ + c].text.clear();
      changed = true;
    }
  }
  if (changed) ++version_;
}

std::string GridModel::Text(int row, int col) const {
  std::lock_guard<std::mutex> lk(mutex_);
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return {};
  return cells_[static_cast<std::size_t>(row) * cols_ + col].text;
}

void GridModel::SetAlignment(int row, int col, int alignment) {
  std::lock_guard<std::mutex> lk(mutex_);
  GridCell* cell = CellLocked(row, col);
  if (cell == nullptr || cell->alignment == alignment) return;
  cell->alignment = alignment;
  ++version_;
}

int GridModel::Alignment(int row, int col) const {
  std::lock_guard<std::mutex> lk(mutex_);
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return kAlignLeftCenter;
  return cells_[static_cast<std::size_t>(row) * cols_ + col].alignment;
}

void GridModel::SetBackground(int row, int col, std::optional<std::uint32_t> colour) {
  std::lock_guard<std::mutex> lk(mutex_);
  GridCell* cell = CellLocked(row, col);
  if (cell == nullptr || cell->background == colour) return;
  cell->background = colour;
  ++version_;
}

void GridModel::SetAllAlignment(int alignment) {
  std::lock_guard<std::mutex> lk(mutex_);
  for (GridCell& cell : cells_) cell.alignment = alignment;
  ++version_;
}

void GridModel::Clear() {
  std::lock_guard<std::mutex> lk(mutex_);
  // Alignment and colour go back to their defaults too; the grid keeps its size.
  for (GridCell& cell : cells_) cell = GridCell{};
  ++version_;
}

GridSnapshot GridModel::Snapshot() const {
  std::lock_guard<std::mutex> lk(mutex_);
  // One lock covers cells and version, so the version belongs to exactly these cells.
  return GridSnapshot{rows_, cols_, cells_, version_};
}

std::uint64_t GridModel::Version() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return version_;
}

}  // namespace qbx::apps
