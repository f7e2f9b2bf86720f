#pragma once
// The rows of the two Truck Data grids, one line each: the label and units the
// page shows and the parameters whose values the row holds, the J1939 one by
// parameter group and SPN and the J1587 one by PID. The decoders find their
// rows here by those keys (at compile time), so a row number is written
// nowhere else.
#include <cstdint>
#include <span>

#include "qbx/diagnostics/truck_data_table.h"

namespace qbx::diagnostics {

inline constexpr int kNoPid = -1;

struct TruckRowLayout {
  const char* label;
  const char* metric;   // unit of the metric columns
  const char* english;  // unit of the English columns
  std::uint32_t pgn;
  std::uint32_t spn;
  int pid;  // kNoPid: no J1587 parameter; its columns show "N/A" from the start
};

inline constexpr TruckRowLayout kTotalDataRows[] = {
    {"Total Vehicle Hours (65255/246)", "Hours", "Hours", 65255, 246, 246},
    {"Total Engine Hours (65253/247)", "Hours", "Hours", 65253, 247, 247},
    {"Total Idle Hours (65244/235)", "Hours", "Hours", 65244, 235, 235},
    {"Total Idle Fuel Used (65244/236)", "Liters", "Gallons", 65244, 236, 236},
    {"High Resolution Vehicle Odometer (65217/NA)", "Km", "Miles", 65217, 917, kNoPid},
    {"High Resolution Vehicle Trip Odometer (65217/NA)", "Km", "Miles", 65217, 918, kNoPid},
    {"Vehicle Odometer (65248/245)", "Km", "Miles", 65248, 245, 245},
    {"Vehicle Trip Odometer (65248/244)", "Km", "Miles", 65248, 244, 244},
    {"Total Fuel Used (65257/250)", "Liters", "Gallons", 65257, 250, 250},
    {"Total Trip Fuel Used (65257/182)", "Liters", "Gallons", 65257, 182, 182},
    {"Average Fuel Economy (65266/185)", "kmL", "mpg", 65266, 185, 185},
    {"Engine Total Average Fuel Economy (65101/NA)", "kmL", "mpg", 65101, 1835, kNoPid},
    {"Total PTO Hours (65255/248)", "Hours", "Hours", 65255, 248, 248},
    {"Total PTO Fuel Used (65203/1028)", "Liters", "Gallons", 65203, 1028, kNoPid},
    {"PTO Trip Fuel - Vehicle Moving (65209/1002)", "Liters", "Gallons", 65209, 1002, kNoPid},
    {"PTO Trip Fuel - Vehicle Stationary (65209/1003)", "Liters", "Gallons", 65209, 1003, kNoPid},
};

// The labels' own spellings ("Enging", "kPA", "kpa", "psi") are what the page
// has always shown. The gear rows hold the transmission's requested and
// current range (J1939 SPNs 162 and 163).
inline constexpr TruckRowLayout kDynamicDataRows[] = {
    {"Engine Speed (61444/190)", "rpm", "rpm", 61444, 190, 190},
    {"Vehicle Speed (65265/84)", "kmh", "mph", 65265, 84, 84},
    {"Engine Temp (65262/110)", "degrees_C", "degrees_F", 65262, 110, 110},
    {"Engine Oil Pressure (65263/100)", "kPA", "PSI", 65263, 100, 100},
    {"Transmission Temp (65272/177)", "degrees_C", "degrees_F", 65272, 177, 177},
    {"Transmission Oil Pressure (65272/127)", "kPa", "PSI", 65272, 127, 127},
    {"Fuel Level 1 (65276/96)", "Percent", "Percent", 65276, 96, 96},
    {"Fuel Level 2 (65276/38)", "Percent", "Percent", 65276, 38, 38},
    {"Air Pressure (65198/46)", "kpa", "psi", 65198, 46, 46},
    {"Instant Fuel Economy (65266/184)", "kmL", "mpg", 65266, 184, 184},
    {"Gear Selected (61445/162)", "Gear", "Gear", 61445, 162, 162},
    {"Gear Attained (61445/163)", "Gear", "Gear", 61445, 163, 163},
    {"Switched Voltage (65271/158)", "Volts", "Volts", 65271, 158, 158},
    {"Alternator Voltage (65271/167)", "Volts", "Volts", 65271, 167, 167},
    {"Battery Voltage (65271/168)", "Volts", "Volts", 65271, 168, 168},
    {"Accelerator Pedal Position (61443/91)", "Percent", "Percent", 61443, 91, 91},
    {"% Load (61443/92)", "Percent", "Percent", 61443, 92, 92},
    {"Fuel Temperature (65262/174)", "degrees_C", "degrees_F", 65262, 174, 174},
    {"Enging Air Inlet Temperature (65269/172)", "degrees_C", "degrees_F", 65269, 172, 172},
    {"Ambient Air Temperature (65269/171)", "degrees_C", "degrees_F", 65269, 171, 171},
};

static_assert(std::size(kTotalDataRows) + 1 == kTotalRows);
static_assert(std::size(kDynamicDataRows) + 1 == kDynamicRows);

constexpr std::span<const TruckRowLayout> TruckDataRows(TruckGrid grid) {
  return grid == TruckGrid::Total ? std::span<const TruckRowLayout>(kTotalDataRows)
                                  : std::span<const TruckRowLayout>(kDynamicDataRows);
}

// A row of one of the grids (row 0 is the header); row -1 when there is none.
struct TruckRow {
  TruckGrid grid = TruckGrid::Total;
  int row = -1;
};

constexpr TruckRow FindJ1939Row(std::uint32_t pgn, std::uint32_t spn) {
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    const auto rows = TruckDataRows(grid);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].pgn == pgn && rows[i].spn == spn) return {grid, static_cast<int>(i) + 1};
    }
  }
  return {};
}

constexpr TruckRow FindJ1587Row(int pid) {
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    const auto rows = TruckDataRows(grid);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (pid != kNoPid && rows[i].pid == pid) return {grid, static_cast<int>(i) + 1};
    }
  }
  return {};
}

}  // namespace qbx::diagnostics
