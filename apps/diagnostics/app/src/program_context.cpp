/*
 * Creates the four grid models, each as wide as its column table, and sets the starting state.
 */
#include "qbx/diagnostics/app/program_context.h"

namespace qbx::diagnostics {

DiagnosticsContext::DiagnosticsContext()
    : j1939FaultGrid(std::make_shared<apps::GridModel>(kGridRows, kJ1939FaultCols)),
      j1939EcuGrid(std::make_shared<apps::GridModel>(kGridRows, kJ1939EcuCols)),
      j1587FaultGrid(std::make_shared<apps::GridModel>(kGridRows, kJ1587FaultCols)),
      j1587EcuGrid(std::make_shared<apps::GridModel>(kGridRows, kJ1587EcuCols)) {
  state.J1939Status = -1;
  state.J1587Status = -1;
  // Stands for no claimed address; fault clear and trip reset refuse to send from it.
  state.OwnJ1939Address = 255;
  state.OwnMID = kOwnMid;
  state.NumberBase = 10;
}

}  // namespace qbx::diagnostics
