// The USB driver library's own exported C functions; the driver core's come
// from its export objects. The declarations come from the export table, so a
// signature that differs from it does not compile.
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/library_config.h"
#include "qbx/usb/host_layer.h"
#include "qbx/usb/usb_library.h"

namespace drv = qbx::driver;

namespace {

// The USB library's constants (500 ms, one send) for every link it makes.
[[maybe_unused]] const bool kLibraryConfigured = [] {
  drv::SetLibraryConfig(drv::kUsbLibrary);
  return true;
}();

}  // namespace

extern "C" {

QBX_DRIVER_API std::int32_t InitUSBLink(std::uint16_t* handle,
                                        drv::TransportConfig* config) noexcept {
  return drv::GuardExport(
      [&] { return qbx::usb::InitUsbLink(handle, config, qbx::usb::ProcessUsbHost()); });
}

QBX_DRIVER_API std::int32_t ResetQBX(std::uint16_t handle, std::uint8_t* mode) noexcept {
  return drv::GuardExport([&] { return qbx::usb::ResetQbx(handle, mode); });
}

// Serial-only functions: not available over USB, whatever the arguments.
QBX_DRIVER_API std::int32_t InitCommLink(std::uint16_t*, drv::TransportConfig*) noexcept {
  return drv::NotAvailable();
}

QBX_DRIVER_API std::int32_t SetBaudRate(std::uint16_t, std::uint8_t*) noexcept {
  return drv::NotAvailable();
}

}  // extern "C"
