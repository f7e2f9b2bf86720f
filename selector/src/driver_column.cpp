/*
 * Binds one module's exports into a column or leaves it empty; clearing forgets the module without
 * unloading it.
 */
#include "qbx/selector/driver_entries.h"

namespace qbx::selector {

bool DriverColumn::Bind(plat::LibraryHandle module) {
  Clear();
  if (module == nullptr) return false;
  // Filled locally first, so a missing mandatory entry leaves no half-bound column; unbound rows
  // and absent optional entries stay null.
  std::array<void*, kDriverRowCount> cells{};
  for (std::size_t row = 0; row < kDriverRowCount; ++row) {
    if (!IsBoundRow(row)) continue;
    const std::string_view name = driver::kDriverExports[row].name;
    // The table's names are literals, so data() is terminated.
    cells[row] = plat::GetProcAddress(module, name.data());
    if (cells[row] == nullptr && !IsOptionalEntry(name)) return false;
  }
  cells_ = cells;
  module_ = module;
  return true;
}

void DriverColumn::Clear() {
  cells_.fill(nullptr);
  module_ = nullptr;
}

}  // namespace qbx::selector
