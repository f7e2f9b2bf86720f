/*
 * Keeps the text of the two Truck Data grids, which decoders write cell by cell and readers fetch
 * as single cells or whole copies. One mutex guards the cells, the held-value records and the
 * generation count, which rises with each accepted write so that a reader can detect changes.
 */
#include "qbx/diagnostics/truck_data_table.h"

#include "qbx/diagnostics/truck_data_rows.h"

namespace qbx::diagnostics {

TruckCells TruckDataTable::Layout(TruckGrid grid) {
  TruckCells cells(static_cast<std::size_t>(RowCount(grid)));
  cells[0] = {
      "Parameter (J1939 PGN/J1587 PID)", "J1939", "J1587", "Metric", "J1939", "J1587", "English"};
  const auto layout = TruckDataRows(grid);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    // Row 0 is the heading, so layout entry i lands in row i + 1; RowCount must be at least the
    // layout size plus one.
    auto& row = cells[i + 1];
    row[kColLabel] = layout[i].label;
    row[kColMetricUnit] = layout[i].metric;
    row[kColEnglishUnit] = layout[i].english;
    if (layout[i].pid == kNoPid) {
      row[kColJ1587Metric] = "N/A";
      row[kColJ1587English] = "N/A";
    }
  }
  return cells;
}

TruckDataTable::TruckDataTable()
    : total_(Layout(TruckGrid::Total)), dynamic_(Layout(TruckGrid::Dynamic)) {}

void TruckDataTable::SetCell(TruckGrid grid, int row, int column, std::string text) {
  if (row < 0 || row >= RowCount(grid) || column < 0 || column >= kTruckColumns) return;
  std::lock_guard lock(mutex_);
  auto& cells = grid == TruckGrid::Total ? total_ : dynamic_;
  cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = std::move(text);
  ++generation_;
}

void TruckDataTable::SetJ1939Cells(TruckGrid grid, int row, std::string metric, std::string english,
                                   J1939Sender from) {
  if (row < 0 || row >= RowCount(grid)) return;
  std::lock_guard lock(mutex_);
  const auto r = static_cast<std::size_t>(row);
  HeldValue& held = grid == TruckGrid::Total ? totalHeld_[r] : dynamicHeld_[r];
  if (from.value) {
    held = {true, from.source, from.atMs};
  } else if (held.held && held.source != from.source && from.atMs - held.atMs < kJ1939ValueHoldMs) {
    return;
  } else {
    held = {};
  }
  auto& cells = (grid == TruckGrid::Total ? total_ : dynamic_)[r];
  cells[kColJ1939Metric] = std::move(metric);
  cells[kColJ1939English] = std::move(english);
  ++generation_;
}

std::string TruckDataTable::Cell(TruckGrid grid, int row, int column) const {
  if (row < 0 || row >= RowCount(grid) || column < 0 || column >= kTruckColumns) return {};
  std::lock_guard lock(mutex_);
  const auto& cells = grid == TruckGrid::Total ? total_ : dynamic_;
  return cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

TruckCells TruckDataTable::Copy(TruckGrid grid) const {
  std::lock_guard lock(mutex_);
  return grid == TruckGrid::Total ? total_ : dynamic_;
}

void TruckDataTable::Reset() {
  // Built before locking, to keep the lock short. The generation goes up rather than back to zero,
  // so a reset also shows as a change.
  auto total = Layout(TruckGrid::Total);
  auto dynamic = Layout(TruckGrid::Dynamic);
  std::lock_guard lock(mutex_);
  total_ = std::move(total);
  dynamic_ = std::move(dynamic);
  totalHeld_ = {};
  dynamicHeld_ = {};
  ++generation_;
}

std::size_t TruckDataTable::Generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace qbx::diagnostics
