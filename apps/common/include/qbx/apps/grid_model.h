#pragma once
// A grid's contents without Qt: rows x columns of cell texts with their
// alignment and background, row 0 the header. Workers write it under its own
// lock, a row or a block of rows at a time, so a snapshot never holds a row half
// rewritten; the GUI copies a snapshot on its timer (GridView), so no widget is
// ever touched off the GUI thread.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qbx::apps {

// The grid control's alignment values the programs use.
inline constexpr int kAlignLeftCenter = 1;
inline constexpr int kAlignRightCenter = 7;

struct GridCell {
  std::string text;
  int alignment = kAlignLeftCenter;
  // 0x00BBGGRR; none: the view's default.
  std::optional<std::uint32_t> background;

  bool operator==(const GridCell&) const = default;
};

struct GridSnapshot {
  int rows = 0;
  int cols = 0;
  std::vector<GridCell> cells;  // row-major, rows * cols
  std::uint64_t version = 0;    // changes whenever the model does

  const GridCell& At(int row, int col) const {
    return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) +
                 static_cast<std::size_t>(col)];
  }
};

class GridModel {
 public:
  explicit GridModel(int rows = 1, int cols = 0);

  int Rows() const;
  int Cols() const;
  // Resizing keeps the cells that still fit.
  void SetRows(int rows);
  void SetCols(int cols);

  // Writes outside the columns are ignored; a row below the last one grows the
  // grid to hold it. Negative indices are ignored.
  void SetText(int row, int col, std::string text);
  // A row's texts under one lock: column c takes texts[c]; columns past the
  // texts keep theirs.
  void SetRowTexts(int row, std::vector<std::string> texts);
  // Rows first, first + 1, ... take the given rows' texts, all under one lock.
  // With emptyBelow, the rows after them that still hold text (down to the
  // first row whose first cell is empty) are emptied in the same lock: a list
  // filled from the top, rewritten whole.
  void SetRowsTexts(int first, std::vector<std::vector<std::string>> rows, bool emptyBelow = false);
  std::string Text(int row, int col) const;  // "" outside the grid
  void SetAlignment(int row, int col, int alignment);
  int Alignment(int row, int col) const;
  void SetBackground(int row, int col, std::optional<std::uint32_t> colour);
  // The same alignment for every cell of the grid.
  void SetAllAlignment(int alignment);

  // Empties every cell (header included) and resets alignment and background;
  // the size stays.
  void Clear();

  GridSnapshot Snapshot() const;
  std::uint64_t Version() const;

 private:
  GridCell* CellLocked(int row, int col);
  bool SetRowLocked(int row, std::vector<std::string>& texts);
  void ResizeLocked(int rows, int cols);

  mutable std::mutex mutex_;
  int rows_;
  int cols_;
  std::vector<GridCell> cells_;
  std::uint64_t version_ = 1;
};

}  // namespace qbx::apps
