#include "qbx/diagnostics/app/grid_columns.h"

#include <array>

namespace qbx::diagnostics {

namespace {

constexpr std::array<GridColumn, 16> kJ1939Faults{{{600, "A/I"},
                                                   {600, "ECU"},
                                                   {3000, "ECU Description"},
                                                   {600, "SPN"},
                                                   {600, "FMI"},
                                                   {800, "Count"},
                                                   {6000, "SPN/FMI Description"},
                                                   {600, "MIL"},
                                                   {600, "RSL"},
                                                   {600, "AWL"},
                                                   {600, "PL"},
                                                   {600, "fMIL"},
                                                   {600, "fRSL"},
                                                   {600, "fAWL"},
                                                   {600, "fPL"},
                                                   {600, "CM"}}};
constexpr std::array<GridColumn, 12> kJ1939Components{{{600, "ECU"},
                                                       {2000, "ECU Description"},
                                                       {2000, "VIN"},
                                                       {2000, "Make"},
                                                       {2000, "Model"},
                                                       {2000, "Serial #"},
                                                       {2000, "Unit #"},
                                                       {2000, "Software ID"},
                                                       {2000, "ECU Part #"},
                                                       {2000, "ECU Serial #"},
                                                       {2000, "ECU Location"},
                                                       {2000, "ECU Type"}}};
constexpr std::array<GridColumn, 9> kJ1587Faults{{{600, "A/I"},
                                                  {600, "MID"},
                                                  {2000, "MID Description"},
                                                  {600, "Code"},
                                                  {600, "FMI"},
                                                  {7000, "Code/FMI Description"},
                                                  {600, "Count"},
                                                  {1000, "STD/PP2"},
                                                  {1000, "SID/PID"}}};
constexpr std::array<GridColumn, 8> kJ1587Components{{{600, "MID"},
                                                      {2000, "MID Description"},
                                                      {2000, "VIN"},
                                                      {2000, "Make"},
                                                      {2000, "Model"},
                                                      {2000, "Serial #"},
                                                      {2000, "Unit #"},
                                                      {2000, "Software ID"}}};

}  // namespace

std::span<const GridColumn> J1939FaultColumns() {
  return kJ1939Faults;
}
std::span<const GridColumn> J1939ComponentColumns() {
  return kJ1939Components;
}
std::span<const GridColumn> J1587FaultColumns() {
  return kJ1587Faults;
}
std::span<const GridColumn> J1587ComponentColumns() {
  return kJ1587Components;
}

void SetUpGridModel(apps::GridModel& grid, std::span<const GridColumn> columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    grid.SetText(0, static_cast<int>(c), columns[c].header);
  }
  grid.SetAllAlignment(apps::kAlignLeftCenter);
}

}  // namespace qbx::diagnostics
