#include "qbx/selector/transport_config.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "qbx/driver/port_byte.h"

namespace qbx::selector {

namespace {

void PutU16(TransportConfig& config, std::size_t at, std::uint16_t value) {
  config.bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
  config.bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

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
  const std::size_t n = std::min(modemText.size(), kModemTextField - 1);
  if (n > 0) std::memcpy(field, modemText.data(), n);
}

void SetIsa(TransportConfig& config, std::uint16_t hexValue, std::uint8_t decimalValue) {
  PutU16(config, 0, hexValue);
  config.bytes[2] = decimalValue;
}

void SetTcpIp(TransportConfig& config, const std::uint8_t (&address)[4], std::int32_t port) {
  std::memcpy(config.bytes, address, 4);
  const auto u = static_cast<std::uint32_t>(port);
  for (std::size_t i = 0; i < 4; ++i) config.bytes[4 + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void SetUsb(TransportConfig& config, std::uint16_t portId, bool highSpeed) {
  PutU16(config, 0, portId);
  config.bytes[2] = highSpeed ? 1 : 0;
}

void SetUsbPortId(TransportConfig& config, std::uint16_t portId) {
  PutU16(config, 0, portId);
}

std::uint16_t UsbPortId(const TransportConfig& config) {
  return static_cast<std::uint16_t>(config.bytes[0] | (config.bytes[1] << 8));
}

}  // namespace qbx::selector
