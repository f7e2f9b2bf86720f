#pragma once
// What the serial transports read from the 83-byte TransportConfig, and the
// constants both line disciplines share.
#include <array>
#include <cstddef>
#include <cstdint>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/port_byte.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/serial.h"

namespace qbx::serial {

// The host baud rates by index (the TransportConfig's byte 1 and SetBaudRate's
// host index).
inline constexpr std::array<std::uint32_t, 8> kHostBaudTable{9600,  19200,  28800,  38400,
                                                             57600, 115200, 230400, 460800};
inline constexpr std::uint8_t kMaxHostBaudIndex = 7;

// The COM number a port byte names: one rule for both transports, for the port
// they open and the number the firmware updater is given.
using driver::ComNumberOfPortByte;

// Whether the modem text (bytes 3..82 of the block) holds "ModemPP". Only those
// 80 bytes are searched, whether or not they hold a NUL.
bool HasModemPP(const driver::TransportConfig& config);

// The parts of a TransportConfig a serial transport keeps.
struct SerialPortSettings {
  std::uint8_t portByte = 0;
  int comNumber = 1;
  std::uint8_t hostBaudIndex = 5;
  bool poll = false;  // this port's own POLL flag
  bool modemPP = false;

  static SerialPortSettings From(const driver::TransportConfig& config);
};

// Port time-outs of each discipline.
inline constexpr plat::CommTimeouts kRtsCtsTimeouts{0, 1, 10, 10, 10};
inline constexpr plat::CommTimeouts kRtsCtsModemTimeouts{100, 100, 25, 10, 10};
inline constexpr plat::CommTimeouts kDsrDtrTimeouts{100, 10, 250, 10, 10};

}  // namespace qbx::serial
