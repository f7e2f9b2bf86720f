// The driver core's exported C functions, compiled into each driver library (its
// transport library adds InitCommLink, InitUSBLink, SetBaudRate and ResetQBX).
// The declarations come from the export table, so a signature that differs from
// it does not compile.
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"
#include "qbx/driver/link.h"

namespace drv = qbx::driver;

extern "C" {

QBX_DRIVER_API std::int32_t RestoreCommLink(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::RestoreCommLink(handle); });
}

QBX_DRIVER_API std::int32_t RestoreUSBLink(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::RestoreUSBLink(handle); });
}

QBX_DRIVER_API std::int32_t RestorePCCard(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::RestoreCommLink(handle); });
}

QBX_DRIVER_API std::int32_t RestoreTCP_IP(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::RestoreCommLink(handle); });
}

// Exported plainly; the decorated name the system also knows it by is resolved by
// the platform's entry-point lookup.
QBX_DRIVER_API std::int32_t RestoreBluetoothLink(std::uint16_t handle) noexcept {
  return drv::GuardExport([&] { return drv::RestoreCommLink(handle); });
}

QBX_DRIVER_API std::int32_t CheckDataLink(std::uint16_t handle, char* text) noexcept {
  return drv::GuardExport([&] { return drv::CheckDataLink(handle, text); });
}

QBX_DRIVER_API std::int32_t SetDecodeCallback(std::uint16_t handle, drv::DecodeHook hook) noexcept {
  return drv::GuardExport([&] { return drv::SetDecodeCallback(handle, hook); });
}

// Transports no driver library of the system has.
QBX_DRIVER_API std::int32_t InitPCCard(std::uint16_t*, drv::TransportConfig*) noexcept {
  return drv::NotAvailable();
}

QBX_DRIVER_API std::int32_t InitTCP_IP(std::uint16_t*, drv::TransportConfig*) noexcept {
  return drv::NotAvailable();
}

QBX_DRIVER_API std::int32_t InitTCP_IPListen(std::uint16_t*, drv::TransportConfig*) noexcept {
  return drv::NotAvailable();
}

}  // extern "C"
