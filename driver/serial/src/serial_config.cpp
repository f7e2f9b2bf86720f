#include "qbx/serial/serial_config.h"

#include <cstring>
#include <string_view>

namespace qbx::serial {

bool HasModemPP(const driver::TransportConfig& config) {
  // The block may come straight from an application, NUL or not: search its
  // 80 text bytes and nothing beyond.
  constexpr std::string_view kKeyword = "ModemPP";
  const void* text = config.serial.modemText;
  return memmem(text, sizeof config.serial.modemText, kKeyword.data(), kKeyword.size()) != nullptr;
}

SerialPortSettings SerialPortSettings::From(const driver::TransportConfig& config) {
  SerialPortSettings s;
  s.portByte = config.serial.port;
  s.comNumber = ComNumberOfPortByte(s.portByte);
  s.hostBaudIndex = config.serial.hostBaudIndex;
  s.poll = config.serial.poll != 0;
  s.modemPP = HasModemPP(config);
  return s;
}

}  // namespace qbx::serial
