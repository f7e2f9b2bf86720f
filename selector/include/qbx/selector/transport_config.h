#pragma once
// Filling and reading the 83-byte TransportConfig block a driver library's open
// entry receives. The block is zero-filled first; each transport writes only its
// own bytes, little-endian.
#include <cstdint>
#include <string_view>

#include "qbx/driver/driver_records.h"

namespace qbx::selector {

using driver::TransportConfig;

inline constexpr std::size_t kTransportConfigSize = sizeof(TransportConfig);
static_assert(kTransportConfigSize == 83);

// Host baud words of the serial kinds, in the order of their index; the first
// word found in a parameter text gives the index.
inline constexpr std::string_view kStandardBaudWords[] = {
    "B9600", "B19200", "B28800", "B38400", "B57600", "B115200", "B230400", "B460800"};
inline constexpr std::uint8_t kStandardBaudDefault = 5;  // 115200
// The industrial (N) serial driver's own table.
inline constexpr std::string_view kIndustrialBaudWords[] = {"B1200",  "B2400",  "B4800",  "B9600",
                                                            "B14400", "B19200", "B28800", "B38400",
                                                            "B57600", "B115200"};
inline constexpr std::uint8_t kIndustrialBaudDefault = 3;  // 9600

// Room for the modem text (bytes 3 to 82). We write at most one byte less, so
// the text always ends inside the block.
inline constexpr std::size_t kModemTextField = 80;

// Port byte of COM number com (the driver interface's rule); false, the byte
// untouched, for a number that names no such port.
bool PortByteOfCom(long com, std::uint8_t& portByte);

// Serial kinds: port, host baud index, POLL flag and modem text (cut to 79 chars).
void SetSerial(TransportConfig& config, std::uint8_t port, std::uint8_t baudIndex, bool poll,
               std::string_view modemText = {});
// ISA or PC card: the hexadecimal value (16 bits) and the decimal value (8 bits).
void SetIsa(TransportConfig& config, std::uint16_t hexValue, std::uint8_t decimalValue);
// TCP/IP: the four address bytes in the order written, then the port.
void SetTcpIp(TransportConfig& config, const std::uint8_t (&address)[4], std::int32_t port);
// USB: port id and HighSpeed flag.
void SetUsb(TransportConfig& config, std::uint16_t portId, bool highSpeed);
void SetUsbPortId(TransportConfig& config, std::uint16_t portId);
std::uint16_t UsbPortId(const TransportConfig& config);

}  // namespace qbx::selector
