// Exported C functions of the data-link family. Declarations come from the
// export table.
#include "qbx/driver/data_link.h"
#include "qbx/driver/driver_export_decls.h"
#include "qbx/driver/export_guard.h"

namespace drv = qbx::driver;

extern "C" {

// Gives C callers the data-link commands by handing each call, arguments unchanged, to the
// qbx::driver function of the same name. The call runs inside GuardExport because the exports are
// noexcept: an exception that got past the guard would end the process. Link types and records are
// judged in the core, so a new check belongs there and not in these wrappers.
QBX_DRIVER_API std::int32_t InitDataLink(std::uint16_t handle,
                                         drv::DataLinkRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::InitDataLink(handle, record); });
}

QBX_DRIVER_API std::int32_t StoreDataLink(std::uint16_t handle, std::uint32_t linkType) noexcept {
  // The drv:: qualifier is needed: with only integer arguments, a plain StoreDataLink would name
  // this export and call itself without end.
  return drv::GuardExport([&] { return drv::StoreDataLink(handle, linkType); });
}

QBX_DRIVER_API std::int32_t RestoreDataLink(std::uint16_t handle, std::uint32_t linkType) noexcept {
  return drv::GuardExport([&] { return drv::RestoreDataLink(handle, linkType); });
}

QBX_DRIVER_API std::int32_t DisableDataLink(std::uint16_t handle, std::uint32_t linkType) noexcept {
  return drv::GuardExport([&] { return drv::DisableDataLink(handle, linkType); });
}

QBX_DRIVER_API std::int32_t ReadDataLink(std::uint16_t handle, std::uint32_t linkType,
                                         std::uint8_t* status) noexcept {
  return drv::GuardExport([&] { return drv::ReadDataLink(handle, linkType, status); });
}

// Only linkType tells the core what lies behind the untyped pointer, so the two must agree: type
// 11, for instance, needs a ConfigureProtocolWords.
QBX_DRIVER_API std::int32_t ConfigureProtocol(std::uint16_t handle, std::uint8_t linkType,
                                              void* record) noexcept {
  return drv::GuardExport([&] { return drv::ConfigureProtocol(handle, linkType, record); });
}

QBX_DRIVER_API std::int32_t ConfigureTransportProtocol(
    std::uint16_t handle, drv::TransportProtocolRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::ConfigureTransportProtocol(handle, record); });
}

QBX_DRIVER_API std::int32_t FInit(std::uint16_t handle, drv::FInitRecord* record) noexcept {
  return drv::GuardExport([&] { return drv::FInit(handle, record); });
}

}  // extern "C"
