/*
 * Holds the table of driver exports to the libraries' export lists, to the declared C functions
 * and to fixed status codes. The name test collapses the table into a set and compares it with one
 * text file per library, read from the directory QBX_EXPORT_LISTS_DIR names. The other tests pin
 * the selector routes, call some exports directly with handles that must be refused, and pass
 * throwing callables through GuardExport.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"

namespace qbx::driver {
namespace {

// A file that cannot be opened fails the expectation but still yields an empty set, so the
// caller's comparison runs and fails too.
std::set<std::string> ExportList(const std::string& library) {
  std::ifstream in(std::string(QBX_EXPORT_LISTS_DIR) + "/" + library + ".txt");
  EXPECT_TRUE(in) << library;
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);) {
    // Stripping all whitespace also drops the carriage return of a CRLF list, which would
    // otherwise become part of the name.
    line.erase(std::remove_if(line.begin(), line.end(), ::isspace), line.end());
    if (!line.empty()) names.insert(line);
  }
  return names;
}

TEST(DriverExportTable, NamesAreExactlyEachDriverLibrarysExportList) {
  std::set<std::string> table;
  for (const ExportInfo& e : kDriverExports) {
    // The set would swallow a repeated row, so the insertion result is what reveals a duplicate.
    EXPECT_TRUE(table.insert(std::string(e.name)).second) << "twice: " << e.name;
  }
  for (const char* library : {"QBXU2K", "QBXH32", "QBXS32"}) {
    EXPECT_EQ(table, ExportList(library)) << library;
  }
}

TEST(DriverExportTable, SelectorRowsAndOwners) {
  int bound = 0, forwarded = 0;
  for (const ExportInfo& e : kDriverExports) {
    if (e.selector != SelectorRoute::kNotBound) ++bound;
    if (e.selector == SelectorRoute::kForward) ++forwarded;
    // The open entries take the handle's address; everything else the handle.
    EXPECT_EQ(e.shape == ExportShape::kOpen,
              e.name.starts_with("Init") && e.name.find("DataLink") == std::string_view::npos &&
                  e.name != "InitDisplay")
        << e.name;
  }
  // Forwarded rows count as bound too, so 58 and 49 leave 9 rows bound by some other route.
  EXPECT_EQ(bound, 58);
  EXPECT_EQ(forwarded, 49);
  EXPECT_EQ(kDriverExports[0].name, "InitCommLink");
  EXPECT_EQ(std::end(kDriverExports)[-1].name, "RestoreBluetoothLink");
}

// The C functions are declared from the table; a definition that strays from it
// does not compile, and the table's function types name them.
static_assert(std::is_convertible_v<decltype(&::CheckDataLink), exports::CheckDataLink*>);
static_assert(std::is_convertible_v<decltype(&::ReadVoltage), exports::ReadVoltage*>);
static_assert(std::is_convertible_v<decltype(&::InitUSBLink), exports::InitUSBLink*>);

TEST(DriverExportTable, TransportsNoLibraryHasAnswer37AndClosesCheckTheirHandle) {
  std::uint16_t handle = 0;
  TransportConfig config{};
  EXPECT_EQ(::InitPCCard(&handle, &config), kNotAvailable);
  EXPECT_EQ(::InitTCP_IP(&handle, &config), kNotAvailable);
  EXPECT_EQ(::InitTCP_IPListen(&handle, &config), kNotAvailable);
  // The braced list deduces a single pointer type, so these five closes must keep one signature.
  for (auto close : {&::RestoreCommLink, &::RestorePCCard, &::RestoreTCP_IP,
                     &::RestoreBluetoothLink, &::RestoreUSBLink}) {
    EXPECT_EQ(close(0), kBadHandle);
    EXPECT_EQ(close(9), kBadHandle);
  }
  char text[128];
  EXPECT_EQ(::CheckDataLink(3, text), kBadHandle);
  EXPECT_EQ(::SetDecodeCallback(3, nullptr), kBadHandle);
}

TEST(DriverExportTable, NoExceptionLeavesAnExport) {
  EXPECT_EQ(GuardExport([]() -> DriverStatus { throw std::bad_alloc(); }), kNoResources);
  // std::system_error derives from std::runtime_error, yet this one must answer differently from
  // the plain runtime_error below.
  EXPECT_EQ(
      GuardExport([]() -> DriverStatus {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }),
      kNoResources);
  EXPECT_EQ(GuardExport([]() -> DriverStatus { throw std::runtime_error("x"); }), kNoAnswer);
  EXPECT_EQ(GuardExport([] { return kPortClash; }), kPortClash);
}

}  // namespace
}  // namespace qbx::driver
