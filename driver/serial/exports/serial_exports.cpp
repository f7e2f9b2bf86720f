// The exported C functions a serial driver library adds to the driver core's.
// Built once per library: QBX_SERIAL_RTS_CTS makes QBXH32, QBX_SERIAL_DSR_DTR
// makes QBXS32. The declarations come from the export table, so a signature
// that differs from it does not compile.
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/library_config.h"
#include "qbx/driver/link.h"
#include "qbx/serial/serial_link.h"

namespace drv = qbx::driver;
namespace ser = qbx::serial;

namespace {

#if defined(QBX_SERIAL_RTS_CTS)
constexpr ser::Discipline kDiscipline = ser::Discipline::kRtsCts;
constexpr drv::LibraryConfig kLibrary = drv::kRtsCtsLibrary;
#elif defined(QBX_SERIAL_DSR_DTR)
constexpr ser::Discipline kDiscipline = ser::Discipline::kDsrDtr;
constexpr drv::LibraryConfig kLibrary = drv::kDsrDtrLibrary;
#else
#error "build with QBX_SERIAL_RTS_CTS or QBX_SERIAL_DSR_DTR"
#endif

// The library's constants are in force from its load on, before any export runs.
struct LibraryConstants {
  LibraryConstants() { drv::SetLibraryConfig(kLibrary); }
} gLibraryConstants;

}  // namespace

extern "C" {

QBX_DRIVER_API std::int32_t InitCommLink(std::uint16_t* handle,
                                         drv::TransportConfig* config) noexcept {
  return drv::GuardExport([&] { return ser::InitCommLink(kDiscipline, handle, config); });
}

// A serial library opens no USB link.
QBX_DRIVER_API std::int32_t InitUSBLink(std::uint16_t*, drv::TransportConfig*) noexcept {
  return drv::NotAvailable();
}

QBX_DRIVER_API std::int32_t SetBaudRate(std::uint16_t handle, std::uint8_t* rates) noexcept {
  return drv::GuardExport([&] { return ser::SetBaudRate(handle, rates); });
}

QBX_DRIVER_API std::int32_t ResetQBX(std::uint16_t handle, std::uint8_t* mode) noexcept {
  return drv::GuardExport([&] { return ser::ResetQBX(handle, mode); });
}

}  // extern "C"
