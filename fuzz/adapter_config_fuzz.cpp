// Parses the adapter entries of arbitrary INI text and checks what a driver
// library relies on whatever the file holds: a known result and transport type,
// a serial port byte that is never 9, a baud index inside its table, a modem
// text only for the modem kinds and always ending inside the block, and no
// byte written that the transport does not use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "ini_parser.h"
#include "qbx/selector/adapter_config.h"
#include "qbx/selector/transport_config.h"

namespace ini = qbx::plat::ini;
namespace sel = qbx::selector;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ZeroFrom(const sel::AdapterConfigRecord& record, std::size_t from) {
  for (std::size_t i = from; i < sizeof record.config.bytes; ++i) {
    if (record.config.bytes[i] != 0) return false;
  }
  return true;
}

void CheckRecord(const sel::AdapterConfigRecord& record, std::int32_t result) {
  Check(result == 0 || result == 15 || result == 40);
  for (const char* text : {record.deviceName, record.deviceDescription, record.parameterText}) {
    Check(strnlen(text, sel::kProfileTextSize) < sel::kProfileTextSize);
  }
  if (result != 0) return;
  const auto& bytes = record.config.bytes;
  switch (static_cast<sel::TransportType>(record.transportType)) {
    case sel::TransportType::kSerial:
    case sel::TransportType::kSerialB:
    case sel::TransportType::kSerialN:
    case sel::TransportType::kSerialH:
    case sel::TransportType::kWireless: {
      const bool industrial =
          record.transportType == static_cast<int>(sel::TransportType::kSerialN);
      Check(bytes[0] != 9);
      Check(bytes[1] < (industrial ? std::size(sel::kIndustrialBaudWords)
                                   : std::size(sel::kStandardBaudWords)));
      Check(bytes[2] <= 1);
      const bool modemKind =
          record.transportType == static_cast<int>(sel::TransportType::kSerialH) ||
          record.transportType == static_cast<int>(sel::TransportType::kWireless);
      if (!modemKind) {
        Check(ZeroFrom(record, 3));
        break;
      }
      const std::string_view modem(record.config.serial.modemText,
                                   strnlen(record.config.serial.modemText, sel::kModemTextField));
      Check(modem.size() < sel::kModemTextField);
      Check(modem.empty() ||
            (modem.starts_with("Modem") && modem.find(',') == std::string_view::npos));
      Check(ZeroFrom(record, 3 + modem.size()));
      break;
    }
    case sel::TransportType::kIsa:
      Check(ZeroFrom(record, 3));
      break;
    case sel::TransportType::kTcpIp:
      Check(ZeroFrom(record, 8));
      break;
    case sel::TransportType::kUsb:
      Check(bytes[0] == 0 && bytes[1] == 0 && bytes[2] <= 1 && ZeroFrom(record, 3));
      break;
    default:
      Check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As GetPrivateProfileString reads a value: found and cut to the buffer, or the default.
  const sel::ProfileReader read = [text](const char* section, const char* key, char* buffer,
                                         std::uint32_t bufferSize) {
    const std::optional<std::string_view> value = ini::FindValue(text, section, key);
    ini::CopyString(value ? *value : sel::kMissingValue, buffer, bufferSize);
  };
  // Adapter 1, and one the input chooses (150 and up are the ones InitCommLink
  // reaches through its port byte).
  for (std::int16_t adapter :
       {std::int16_t{1}, static_cast<std::int16_t>(size > 0 ? data[0] : 0)}) {
    sel::AdapterConfigRecord record;
    record.adapterNumber = adapter;
    CheckRecord(record, sel::ParseAdapterConfig(record, read));
  }
  return 0;
}
