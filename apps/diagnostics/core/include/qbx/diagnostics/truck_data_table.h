#pragma once
// The cells of the two Truck Data grids ("Total Vehicle Data" 17 x 7, "Dynamic
// Vehicle Data" 21 x 7), written cell by cell by the decoder threads and copied
// whole by the page's timer, the truck report and the parameter log.
#include <array>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qbx::diagnostics {

enum class TruckGrid { Total = 0, Dynamic = 1 };

// Columns of both grids.
enum TruckColumn : int {
  kColLabel = 0,
  kColJ1939Metric = 1,
  kColJ1587Metric = 2,
  kColMetricUnit = 3,
  kColJ1939English = 4,
  kColJ1587English = 5,
  kColEnglishUnit = 6,
};

inline constexpr int kTruckColumns = 7;
inline constexpr int kTotalRows = 17;    // header row included
inline constexpr int kDynamicRows = 21;  // header row included

// Row-major cells of one grid.
using TruckCells = std::vector<std::array<std::string, kTruckColumns>>;

class TruckDataTable {
 public:
  // Header row, labels, units and the "N/A" presets.
  TruckDataTable();

  static int RowCount(TruckGrid grid) {
    return grid == TruckGrid::Total ? kTotalRows : kDynamicRows;
  }

  // Out-of-range cells are ignored.
  void SetCell(TruckGrid grid, int row, int column, std::string text);
  std::string Cell(TruckGrid grid, int row, int column) const;
  TruckCells Copy(TruckGrid grid) const;
  // Back to the initial layout (values cleared).
  void Reset();
  // Grows with every SetCell, so a view can skip repaints when nothing changed.
  std::size_t Generation() const;

  // The initial cells of a grid (the layout without values).
  static TruckCells Layout(TruckGrid grid);

 private:
  mutable std::mutex mutex_;
  TruckCells total_;
  TruckCells dynamic_;
  std::size_t generation_ = 0;
};

}  // namespace qbx::diagnostics
