#pragma once
// The selectors' entry table: one cell per row of the driver export table, in
// its order, holding the address a driver library exports under that row's name.
// Rows, names and signatures all come from the driver export table, so a
// selector, its forwarders and the driver libraries cannot drift apart.
#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"

namespace qbx::selector {

// Row numbers: kRowInitCommLink, kRowRestoreCommLink, ...
enum DriverRow : std::size_t {
#define QBX_SELECTOR_ROW(Name, ...) kRow##Name,
  QBX_DRIVER_EXPORTS(QBX_SELECTOR_ROW)
#undef QBX_SELECTOR_ROW
      kDriverRowCount
};

// Entries a driver library may lack and still be bound: the selector answers for
// them itself (41 for the listen open, 19 for the Ext unload). Every other bound
// row is mandatory; rows the selector does not bind are not looked up.
inline constexpr std::string_view kOptionalEntries[] = {"InitTCP_IPListen", "UnloadMailBoxExt"};

constexpr bool IsOptionalEntry(std::string_view name) {
  for (std::string_view optional : kOptionalEntries) {
    if (optional == name) return true;
  }
  return false;
}

constexpr bool IsBoundRow(std::size_t row) {
  return driver::kDriverExports[row].selector != driver::SelectorRoute::kNotBound;
}

namespace detail {
constexpr bool OptionalEntriesAreBoundRows() {
  for (std::string_view optional : kOptionalEntries) {
    bool found = false;
    for (std::size_t row = 0; row < kDriverRowCount; ++row) {
      if (driver::kDriverExports[row].name == optional) found = IsBoundRow(row);
    }
    if (!found) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::OptionalEntriesAreBoundRows(),
              "an optional entry is not a row the selectors bind");
static_assert(std::size(driver::kDriverExports) == kDriverRowCount);

// Every open entry has one signature, so one open routine serves them all; the
// same holds for the close entries.
using DriverOpen = driver::exports::InitCommLink;
using DriverClose = driver::exports::RestoreCommLink;
static_assert(std::is_same_v<DriverOpen, driver::exports::InitPCCard> &&
              std::is_same_v<DriverOpen, driver::exports::InitTCP_IP> &&
              std::is_same_v<DriverOpen, driver::exports::InitTCP_IPListen> &&
              std::is_same_v<DriverOpen, driver::exports::InitUSBLink>);
static_assert(std::is_same_v<DriverClose, driver::exports::RestorePCCard> &&
              std::is_same_v<DriverClose, driver::exports::RestoreTCP_IP> &&
              std::is_same_v<DriverClose, driver::exports::RestoreUSBLink>);

// One column of the entry table, and the module it was bound from.
class DriverColumn {
 public:
  // Looks every bound row up by its exported name in module. False, with the
  // column left empty, when a mandatory entry is missing.
  bool Bind(plat::LibraryHandle module);
  void Clear();

  // The module the cells were taken from; nullptr when empty.
  plat::LibraryHandle Module() const { return module_; }

  template <typename Fn>
  Fn* Entry(DriverRow row) const {
    return reinterpret_cast<Fn*>(cells_[row]);
  }

 private:
  std::array<void*, kDriverRowCount> cells_{};
  plat::LibraryHandle module_ = nullptr;
};

}  // namespace qbx::selector
