#pragma once
// Turning a protocol's ProtocolParams text into what the adapter is given when
// a device context opens: the data link's code and parameter bytes, the
// context's protocol kind and flags, and the fast-transport settings.
#include <array>
#include <cstdint>
#include <string_view>

#include "formats.h"
#include "qbx/driver/driver_records.h"

namespace qbx::rp1210 {

struct ProtocolSetup {
  ProtocolKind kind = ProtocolKind::kJ1939;
  std::uint8_t linkCode = 0;
  // Parameter bytes 1 to 5 of the data link: the two baud bytes, the option
  // byte, two more.
  std::array<std::uint8_t, 5> params{};
  bool noTimestamp = false;
  // J1939 with "FAST_TRANSPORT": transport is what ConfigureTransportProtocol gets.
  bool fastTransport = false;
  driver::TransportProtocolRecord transport{};
};

// 0, or 136 for parameters this library cannot turn into a data link.
// interfaceLevel is the adapter's (after lowering), which decides how channel 2
// is reached.
short BuildProtocolSetup(std::string_view protocolString, std::string_view protocolParams,
                         bool appPacketizes, bool j1708Raw, int interfaceLevel, ProtocolSetup& out);

}  // namespace qbx::rp1210
