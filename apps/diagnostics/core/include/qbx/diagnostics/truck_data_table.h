#pragma once
// The cells of the two Truck Data grids ("Total Vehicle Data" 17 x 7, "Dynamic
// Vehicle Data" 21 x 7), written cell by cell by the decoder threads and copied
// whole by the page's timer, the truck report and the parameter log.
#include <array>
#include <cstddef>
#include <cstdint>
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

// How long a J1939 value stands against failure texts from other senders.
inline constexpr std::int64_t kJ1939ValueHoldMs = 5000;

// The sender of a J1939 row's texts: its source address, whether the texts
// are a value (else a failure text: "N/A", "OOR_l", "OOR_h", …), and when
// (the decoders' clock, milliseconds).
struct J1939Sender {
  std::uint8_t source = 0;
  bool value = false;
  std::int64_t atMs = 0;
};

class TruckDataTable {
 public:
  // Header row, labels, units and the "N/A" presets.
  TruckDataTable();

  static int RowCount(TruckGrid grid) {
    return grid == TruckGrid::Total ? kTotalRows : kDynamicRows;
  }

  // Out-of-range cells are ignored.
  void SetCell(TruckGrid grid, int row, int column, std::string text);
  // Both J1939 cells of a row. A failure text does not replace a value that
  // another source address gave less than kJ1939ValueHoldMs before: where two
  // controllers send one parameter group and one of them leaves the field not
  // available, the row would otherwise flicker between the value and "N/A".
  void SetJ1939Cells(TruckGrid grid, int row, std::string metric, std::string english,
                     J1939Sender from);
  std::string Cell(TruckGrid grid, int row, int column) const;
  TruckCells Copy(TruckGrid grid) const;
  // Back to the initial layout (values and their senders cleared).
  void Reset();
  // Grows with every cell write, so a view can skip repaints when nothing
  // changed.
  std::size_t Generation() const;

  // The initial cells of a grid (the layout without values).
  static TruckCells Layout(TruckGrid grid);

 private:
  mutable std::mutex mutex_;
  TruckCells total_;
  TruckCells dynamic_;
  // The J1939 value each row shows, while it shows one: who gave it, when.
  struct HeldValue {
    bool held = false;
    std::uint8_t source = 0;
    std::int64_t atMs = 0;
  };
  std::array<HeldValue, kTotalRows> totalHeld_{};
  std::array<HeldValue, kDynamicRows> dynamicHeld_{};
  std::size_t generation_ = 0;
};

}  // namespace qbx::diagnostics
