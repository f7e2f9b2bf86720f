#include "qbx/diagnostics/truck_data_table.h"

namespace qbx::diagnostics {

namespace {

struct RowLayout {
  const char* label;
  const char* metric;
  const char* english;
  bool noJ1587;  // no J1587 parameter: its columns show "N/A" from the start
};

constexpr RowLayout kTotalLayout[] = {
    {"Total Vehicle Hours (65255/246)", "Hours", "Hours", false},
    {"Total Engine Hours (65253/247)", "Hours", "Hours", false},
    {"Total Idle Hours (65244/235)", "Hours", "Hours", false},
    {"Total Idle Fuel Used (65244/236)", "Liters", "Gallons", false},
    {"High Resolution Vehicle Odometer (65217/NA)", "Km", "Miles", true},
    {"High Resolution Vehicle Trip Odometer (65217/NA)", "Km", "Miles", true},
    {"Vehicle Odometer (65248/245)", "Km", "Miles", false},
    {"Vehicle Trip Odometer (65248/244)", "Km", "Miles", false},
    {"Total Fuel Used (65257/250)", "Liters", "Gallons", false},
    {"Total Trip Fuel Used (65257/182)", "Liters", "Gallons", false},
    {"Average Fuel Economy (65266/185)", "kmL", "mpg", false},
    {"Engine Total Average Fuel Economy (65101/NA)", "kmL", "mpg", true},
    {"Total PTO Hours (65255/248)", "Hours", "Hours", false},
    {"Total PTO Fuel Used (65203/1028)", "Liters", "Gallons", true},
    {"PTO Trip Fuel - Vehicle Moving (65209/1002)", "Liters", "Gallons", true},
    {"PTO Trip Fuel - Vehicle Stationary (65209/1003)", "Liters", "Gallons", true},
};

// The labels' own spellings ("Enging", "kPA", "kpa", "psi") are what the page
// has always shown.
constexpr RowLayout kDynamicLayout[] = {
    {"Engine Speed (61444/190)", "rpm", "rpm", false},
    {"Vehicle Speed (65265/84)", "kmh", "mph", false},
    {"Engine Temp (65262/110)", "degrees_C", "degrees_F", false},
    {"Engine Oil Pressure (65263/100)", "kPA", "PSI", false},
    {"Transmission Temp (65272/177)", "degrees_C", "degrees_F", false},
    {"Transmission Oil Pressure (65272/127)", "kPa", "PSI", false},
    {"Fuel Level 1 (65276/96)", "Percent", "Percent", false},
    {"Fuel Level 2 (65276/38)", "Percent", "Percent", false},
    {"Air Pressure (65198/46)", "kpa", "psi", false},
    {"Instant Fuel Economy (65266/184)", "kmL", "mpg", false},
    {"Gear Selected (61445/162)", "Gear", "Gear", false},
    {"Gear Attained (61445/163)", "Gear", "Gear", false},
    {"Switched Voltage (65271/158)", "Volts", "Volts", false},
    {"Alternator Voltage (65271/167)", "Volts", "Volts", false},
    {"Battery Voltage (65271/168)", "Volts", "Volts", false},
    {"Accelerator Pedal Position (61443/91)", "Percent", "Percent", false},
    {"% Load (61443/92)", "Percent", "Percent", false},
    {"Fuel Temperature (65262/174)", "degrees_C", "degrees_F", false},
    {"Enging Air Inlet Temperature (65269/172)", "degrees_C", "degrees_F", false},
    {"Ambient Air Temperature (65269/171)", "degrees_C", "degrees_F", false},
};

static_assert(std::size(kTotalLayout) + 1 == kTotalRows);
static_assert(std::size(kDynamicLayout) + 1 == kDynamicRows);

}  // namespace

TruckCells TruckDataTable::Layout(TruckGrid grid) {
  TruckCells cells(static_cast<std::size_t>(RowCount(grid)));
  cells[0] = {
      "Parameter (J1939 PGN/J1587 PID)", "J1939", "J1587", "Metric", "J1939", "J1587", "English"};
  const auto layout = grid == TruckGrid::Total ? std::span<const RowLayout>(kTotalLayout)
                                               : std::span<const RowLayout>(kDynamicLayout);
  for (std::size_t i = 0; i < layout.size(); ++i) {
    auto& row = cells[i + 1];
    row[kColLabel] = layout[i].label;
    row[kColMetricUnit] = layout[i].metric;
    row[kColEnglishUnit] = layout[i].english;
    if (layout[i].noJ1587) {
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
