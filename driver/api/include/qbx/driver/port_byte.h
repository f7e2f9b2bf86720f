#pragma once
// The port byte of a serial TransportConfig: COM1..COM9 are 0..8, COM10..COM255
// the number itself; 9 names no port. The selectors encode it from the
// configuration file, the serial driver libraries decode it.
#include <cstdint>
#include <optional>

namespace qbx::driver {

// The port byte of COM number com; nothing for a number that names no port.
constexpr std::optional<std::uint8_t> PortByteOfCom(long com) {
  if (com < 1 || com > 255) return std::nullopt;
  return static_cast<std::uint8_t>(com <= 9 ? com - 1 : com);
}

// The COM number a port byte names.
constexpr int ComNumberOfPortByte(std::uint8_t portByte) {
  return portByte <= 8 ? portByte + 1 : portByte;
}

}  // namespace qbx::driver
