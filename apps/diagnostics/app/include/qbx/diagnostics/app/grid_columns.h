#pragma once
// The columns of the pages' fault and controller grids, one table per grid:
// each column's width in twips, its header and what it shows of a record. The
// views set the widths; the logic writes the headers again after a clear, and
// the refreshers write a record's cells column by column from the same table.
#include <span>
#include <string>

#include "qbx/apps/grid_model.h"
#include "qbx/diagnostics/vehicle_data_store.h"

namespace qbx::diagnostics {

struct GridColumn {
  int twips;
  const char* header;
};

// A column of a grid whose rows are records (faults or controllers).
template <typename Record>
struct RecordColumn {
  GridColumn column;
  std::string (*text)(const Record& record, int numberBase);
};

std::span<const RecordColumn<J1939FaultRecord>> J1939FaultRecordColumns();
std::span<const RecordColumn<J1939EcuRecord>> J1939ComponentRecordColumns();
std::span<const RecordColumn<J1587FaultRecord>> J1587FaultRecordColumns();
std::span<const RecordColumn<J1587EcuRecord>> J1587ComponentRecordColumns();

// Widths and headers of the same tables.
std::span<const GridColumn> J1939FaultColumns();
std::span<const GridColumn> J1939ComponentColumns();
std::span<const GridColumn> J1587FaultColumns();
std::span<const GridColumn> J1587ComponentColumns();

// A source address or MID as the grids show it: decimal, or "0x" and
// upper-case hexadecimal digits.
std::string FormatAddress(int value, int numberBase);

// The model part of a grid's set-up: header texts in row 0, every cell left
// and vertically centred.
void SetUpGridModel(apps::GridModel& grid, std::span<const GridColumn> columns);

}  // namespace qbx::diagnostics
