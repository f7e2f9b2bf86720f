#pragma once
// How each transport type is reached: its tag in an AdapterHandle, its column of
// the entry table, its library name, and the driver entries that open and close
// it. The serial kinds H, N, wireless and B use the driver's serial entries.
#include <array>
#include <cstdint>
#include <optional>

#include "qbx/selector/adapter_config.h"
#include "qbx/selector/driver_entries.h"
#include "qbx/selector/driver_names.h"

namespace qbx::selector {

// An AdapterHandle is the driver's link handle with the transport's tag in bits
// 12 to 15. A driver gets the handle masked with 0x02FF: bits 0-7 and bit 9.
inline constexpr std::uint16_t kTagMask = 0xF000;
inline constexpr std::uint16_t kDriverHandleMask = 0x02FF;

struct TransportRoute {
  TransportType type;
  std::uint16_t tag;
  std::size_t column;
  DriverName library;
  DriverRow openRow;
  DriverRow closeRow;
};

// Indexed by TransportType.
inline constexpr std::array<TransportRoute, kTransportTypeCount> kTransportRoutes = {{
    {TransportType::kSerial, 0x0000, 0, DriverName::kSerial, kRowInitCommLink, kRowRestoreCommLink},
    {TransportType::kIsa, 0x8000, 1, DriverName::kIsa, kRowInitPCCard, kRowRestorePCCard},
    {TransportType::kTcpIp, 0x2000, 2, DriverName::kTcpIp, kRowInitTCP_IP, kRowRestoreTCP_IP},
    {TransportType::kUsb, 0x1000, 4, DriverName::kUsb2K, kRowInitUSBLink, kRowRestoreUSBLink},
    {TransportType::kSerialH, 0x4000, 3, DriverName::kSerialH, kRowInitCommLink,
     kRowRestoreCommLink},
    {TransportType::kSerialN, 0x3000, 5, DriverName::kSerialN, kRowInitCommLink,
     kRowRestoreCommLink},
    {TransportType::kWireless, 0x5000, 6, DriverName::kWireless, kRowInitCommLink,
     kRowRestoreCommLink},
    {TransportType::kSerialB, 0x6000, 7, DriverName::kSerialB, kRowInitCommLink,
     kRowRestoreCommLink},
}};

constexpr const TransportRoute& RouteOf(TransportType type) {
  return kTransportRoutes[static_cast<std::size_t>(type)];
}

// The transport whose tag the handle carries; nothing for the tags no transport
// has (0x7000, 0x9000 to 0xF000).
constexpr std::optional<TransportType> TransportOfHandle(std::uint16_t handle) {
  for (const TransportRoute& route : kTransportRoutes) {
    if ((handle & kTagMask) == route.tag) return route.type;
  }
  return std::nullopt;
}

constexpr bool IsTransportType(std::int32_t value) {
  return value >= 0 && value < kTransportTypeCount;
}

}  // namespace qbx::selector
