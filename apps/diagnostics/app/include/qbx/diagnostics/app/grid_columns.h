#pragma once
// The columns of the pages' grids: width in twips and header text. The views
// set the widths; the logic writes the headers again after a clear.
#include <span>

#include "qbx/apps/grid_model.h"

namespace qbx::diagnostics {

struct GridColumn {
  int twips;
  const char* header;
};

std::span<const GridColumn> J1939FaultColumns();
std::span<const GridColumn> J1939ComponentColumns();
std::span<const GridColumn> J1587FaultColumns();
std::span<const GridColumn> J1587ComponentColumns();

// The model part of a grid's set-up: header texts in row 0, every cell left
// and vertically centred.
void SetUpGridModel(apps::GridModel& grid, std::span<const GridColumn> columns);

}  // namespace qbx::diagnostics
