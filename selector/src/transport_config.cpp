/*
 * Writes each transport's settings into the leading bytes of one shared configuration block; the
 * same bytes mean different things per transport, and bytes a setter does not name keep their old
 * content.
 */
#include "qbx/selector/transport_config.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "qbx/driver/port_byte.h"
#include "qbx/platform/byte_order.h"

namespace qbx::selector {

// On false, portByte keeps its previous value.
bool PortByteOfCom(long com, std::uint8_t& portByte) {
  const std::optional<std::uint8_t> byte = driver::PortByteOfCom(com);
  if (byte) portByte = *byte;
  return byte.has_value();
}

void SetSerial(TransportConfig& config, std::uint8_t port, std::uint8_t baudIndex, bool poll,
               std::string_view modemText) {
  config.serial.port = port;
  config.serial.hostBaudIndex = baudIndex;
  config.serial.poll = poll ? 1 : 0;
  char* field = config.serial.modemText;
  std::memset(field, 0, kModemTextField);
  // The last byte stays zero as terminator, so longer text is cut.
  const std::size_t n = std::min(modemText.size(), kModemTextField - 1);
  // An empty view may hold a null pointer, which memcpy must not get.
  if (n > 0) std::memcpy(field, modemText.data(), n);
}

void SetIsa(TransportConfig& config, std::uint16_t hexValue, std::uint8_t decimalValue) {
  plat::PutLe16(config.bytes, hexValue);
  config.bytes[2] = decimalValue;
}

void SetTcpIp(TransportConfig& config, const std::uint8_t (&address)[4], std::int32_t port) {
  std::memcpy(config.bytes, address, 4);
  // Low byte first: port 5000 becomes 88 13 00 00 in bytes 4 to 7.
  plat::PutLe32(config.bytes + 4, static_cast<std::uint32_t>(port));
}

void SetUsb(TransportConfig& config, std::uint16_t portId, bool highSpeed) {
  plat::PutLe16(config.bytes, portId);
  config.bytes[2] = highSpeed ? 1 : 0;
}

// Leaves the speed flag in byte 2 as SetUsb wrote it.
void SetUsbPortId(TransportConfig& config, std::uint16_t portId) {
  plat::PutLe16(config.bytes, portId);
}

std::uint16_t UsbPortId(const TransportConfig& config) {
  return plat::Le16(config.bytes);
}

}  // namespace qbx::selector
