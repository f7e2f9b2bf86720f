#pragma once
// The serial driver libraries' own exports: opening a link on a COM port,
// ResetQBX and SetBaudRate. The rest of the interface is the driver core's.
#include <cstdint>
#include <memory>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/status.h"
#include "qbx/platform/clock.h"
#include "qbx/serial/serial_transport.h"

namespace qbx::serial {

enum class Discipline {
  kRtsCts,  // QBXH32
  kDsrDtr,  // QBXS32
};

// A transport of the discipline for the block's port, not yet open.
std::unique_ptr<SerialTransport> MakeTransport(Discipline discipline,
                                               const driver::TransportConfig& config);

// RTS/CTS asks for the version once more this long after a first failure.
inline constexpr plat::Millis kRtsCtsVersionRetry = 3000;
// SetBaudRate: the adapter switches after its acknowledgement; the PC waits
// this long before it asks for the version at the new rate.
inline constexpr plat::Millis kBaudSwitchPause = 1000;

// InitCommLink: opens (or shares) the link on the block's COM port. 0, 1 (the
// firmware updater took the adapter), 16, 17, 31, 34, 35.
driver::DriverStatus InitCommLink(Discipline discipline, std::uint16_t* handle,
                                  const driver::TransportConfig* config);
// ResetQBX(handle, &mode): the link's transport's reset; 33 for a bad handle,
// 49 for a null mode.
driver::DriverStatus ResetQBX(std::uint16_t handle, const std::uint8_t* mode);
// SetBaudRate(handle, {host baud index, adapter baud code 5 or 6}): the adapter
// is told the new rate (acknowledged at the old one), the PC's port follows,
// and the version is asked at the new rate. 0; 3 for bad arguments (nothing
// sent); a transaction's code; SetHostBaud's 1 or 28; 42 when the adapter does
// not answer at the new rate (it is then reset with ResetQBX mode 1).
driver::DriverStatus SetBaudRate(std::uint16_t handle, const std::uint8_t* rates);

}  // namespace qbx::serial
