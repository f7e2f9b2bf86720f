#pragma once
// The adapter configuration INI: adapter number n becomes a transport type and
// the TransportConfig block for that transport's driver library.
//
// The file (by default "VH_QBX32.ini" in the Windows directory) is read, never
// written. Section QBXInformation<n>, key QBXParams, holds the adapter's
// parameter text; without it the three keys DeviceName, DeviceDescription and
// DeviceParams of DeviceInformation<n> describe the adapter (the RP1210 vendor
// file's own device sections serve that way). Keywords are case-sensitive and
// count anywhere in a text, also inside a longer word.
#include <cstdint>
#include <functional>
#include <string_view>

#include "qbx/driver/driver_records.h"

namespace qbx::selector {

enum class TransportType : std::int32_t {
  kSerial = 0,
  kIsa = 1,  // ISA or PC card
  kTcpIp = 2,
  kUsb = 3,
  kSerialH = 4,  // RTS/CTS handshaking
  kSerialN = 5,  // industrial
  kWireless = 6,
  kSerialB = 7,
};
inline constexpr int kTransportTypeCount = 8;

// Every value is read into a buffer of this size with the default "INVALID"
// (which also marks a value as missing), so 79 characters count.
inline constexpr std::uint32_t kProfileTextSize = 80;
inline constexpr std::string_view kMissingValue = "INVALID";

inline constexpr const char* kDefaultConfigFile = "VH_QBX32.ini";

// One open request. Zero it, set adapterNumber, then parse.
struct AdapterConfigRecord {
  std::int32_t transportType = 0;  // a TransportType value
  driver::TransportConfig config{};
  std::int16_t adapterNumber = 0;
  char deviceName[kProfileTextSize]{};         // only from DeviceInformation<n>
  char deviceDescription[kProfileTextSize]{};  // likewise
  char parameterText[kProfileTextSize]{};      // the QBXParams or DeviceParams text parsed
};

// Reads one value the way GetPrivateProfileString does: the value, cut to
// size - 1 chars, or the default "INVALID" when the section or key is missing.
using ProfileReader =
    std::function<void(const char* section, const char* key, char* buffer, std::uint32_t size)>;

// Fills record for record.adapterNumber from what read gives. 0 when the record
// holds a usable configuration, 15 for a COM number that names no port, 40 when
// no usable configuration was found (the record is then not to be used).
std::int32_t ParseAdapterConfig(AdapterConfigRecord& record, const ProfileReader& read);

// ParseAdapterConfig on the file: a bare name is looked up in the Windows
// directory, whatever the case of its letters on disk.
std::int32_t ReadAdapterConfig(AdapterConfigRecord& record, const char* fileName);

// The serial rule on one text: port, kind (serial, H, N, wireless, B), modem
// text for H and wireless, host baud index, POLL. 0, or 15 for a bad COM number.
std::int32_t ParseSerialText(std::string_view text, AdapterConfigRecord& record);

}  // namespace qbx::selector
