// The adapter configuration's keyword grammar. No file access here: the fuzz
// target builds this file with a reader over INI text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "qbx/platform/ascii.h"
#include "qbx/selector/adapter_config.h"
#include "qbx/selector/selector_status.h"
#include "qbx/selector/transport_config.h"

namespace qbx::selector {

namespace {

bool Has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (Has(text, w)) return true;
  }
  return false;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal number as the C library reads one: blanks, a sign, digits.
struct Decimal {
  bool found = false;     // at least one digit
  long long clamped = 0;  // the value, held within +-1e12 (enough to tell "too big")
  std::uint32_t low = 0;  // its low 32 bits, for the fields that keep low bits
  std::size_t end = 0;    // where reading stopped
};

Decimal ReadDecimal(std::string_view s, std::size_t at = 0) {
  Decimal d;
  std::size_t i = at;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  constexpr long long kClamp = 1'000'000'000'000LL;
  long long magnitude = 0;
  std::uint32_t low = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    d.found = true;
    const int digit = s[i] - '0';
    if (magnitude < kClamp) magnitude = magnitude * 10 + digit;
    low = low * 10u + static_cast<std::uint32_t>(digit);
  }
  if (!d.found) return d;
  d.clamped = negative ? -magnitude : magnitude;
  d.low = negative ? 0u - low : low;
  d.end = i;
  return d;
}

std::string_view View(const char (&text)[kProfileTextSize]) {
  return {text, strnlen(text, kProfileTextSize)};
}

bool IsMissing(const char (&text)[kProfileTextSize]) {
  return View(text) == kMissingValue;
}

void Read(const ProfileReader& read, const char* section, const char* key,
          char (&buffer)[kProfileTextSize]) {
  read(section, key, buffer, kProfileTextSize);
  buffer[kProfileTextSize - 1] = '\0';
}

// The rest of a text after its "0x": a hexadecimal number, one separator
// character, a decimal number. An empty rest reads as two zeros.
std::int32_t ParseIsa(std::string_view rest, AdapterConfigRecord& record) {
  std::size_t i = 0;
  while (i < rest.size() && IsSpace(rest[i])) ++i;
  std::uint32_t hex = 0;
  std::uint32_t decimal = 0;
  if (i < rest.size()) {
    if (plat::HexDigit(rest[i]) < 0) return kNoConfiguration;
    for (; i < rest.size() && plat::HexDigit(rest[i]) >= 0; ++i) {
      hex = hex * 16u + static_cast<std::uint32_t>(plat::HexDigit(rest[i]));
    }
    if (i < rest.size()) ++i;  // the one separator
    if (const Decimal d = ReadDecimal(rest, i); d.found) decimal = d.low;
  }
  record.transportType = static_cast<std::int32_t>(TransportType::kIsa);
  SetIsa(record.config, static_cast<std::uint16_t>(hex), static_cast<std::uint8_t>(decimal));
  return kSelectorSuccess;
}

std::int32_t ParseIsaIn(std::string_view primary, std::string_view secondary,
                        AdapterConfigRecord& record) {
  for (std::string_view text : {primary, secondary}) {
    if (const std::size_t at = text.find("0x"); at != std::string_view::npos) {
      return ParseIsa(text.substr(at + 2), record);
    }
  }
  return kNoConfiguration;
}

// "IP=" with up to four numbers separated by '.', and "PORT=" with a number.
std::int32_t ParseTcpIp(std::string_view text, AdapterConfigRecord& record) {
  const std::size_t ip = text.find("IP=");
  if (ip == std::string_view::npos) return kNoConfiguration;
  std::uint8_t address[4]{};
  int count = 0;
  for (std::size_t i = ip + 3; count < 4;) {
    const Decimal d = ReadDecimal(text, i);
    if (!d.found) break;
    address[count++] = static_cast<std::uint8_t>(d.low);
    if (d.end >= text.size() || text[d.end] != '.') break;
    i = d.end + 1;
  }
  if (count == 0) return kNoConfiguration;
  const std::size_t portAt = text.find("PORT=");
  if (portAt == std::string_view::npos) return kNoConfiguration;
  const Decimal port = ReadDecimal(text, portAt + 5);
  if (!port.found) return kNoConfiguration;
  record.transportType = static_cast<std::int32_t>(TransportType::kTcpIp);
  SetTcpIp(record.config, address, static_cast<std::int32_t>(port.low));
  return kSelectorSuccess;
}

std::int32_t ParseUsb(std::string_view flagsText, AdapterConfigRecord& record) {
  record.transportType = static_cast<std::int32_t>(TransportType::kUsb);
  SetUsb(record.config, 0, Has(flagsText, "HighSpeed"));
  return kSelectorSuccess;
}

}  // namespace

std::int32_t ParseSerialText(std::string_view text, AdapterConfigRecord& record) {
  // The number right after the first "COM"; without digits it reads as 0.
  const std::size_t com = text.find("COM");
  const Decimal number = com == std::string_view::npos ? Decimal{} : ReadDecimal(text, com + 3);
  const long long value = number.found ? number.clamped : 0;
  // Only COM1 to COM255 exist: keeping the low bits of a larger number would
  // name another port.
  if (value < 0 || value > 255) return kBadComPort;
  std::uint8_t port = 0;
  if (value <= 9) {
    // COM0..COM9 as read: the first "COM1".."COM9" written anywhere decides.
    bool found = false;
    for (int n = 1; n <= 9 && !found; ++n) {
      const char word[5] = {'C', 'O', 'M', static_cast<char>('0' + n), '\0'};
      if (Has(text, word)) {
        found = PortByteOfCom(n, port);
      }
    }
    if (!found) return kBadComPort;
  } else {
    PortByteOfCom(static_cast<long>(value), port);
  }

  TransportType type = TransportType::kSerial;
  bool takesModem = false;
  if (HasAny(text, {"/H", "/h", "IV"})) {
    type = TransportType::kSerialH;
    takesModem = true;
  } else if (HasAny(text, {"/B", "/b"})) {
    type = TransportType::kSerialB;
  } else if (HasAny(text, {"Industrial", "INDUSTRIAL", "industrial"})) {
    type = TransportType::kSerialN;
  } else if (HasAny(text, {"MillitaryW", "MILLITARYW", "millitaryw"})) {
    type = TransportType::kWireless;
    takesModem = true;
  }

  std::string_view modem;
  if (takesModem) {
    if (const std::size_t at = text.find("Modem"); at != std::string_view::npos) {
      modem = text.substr(at);
      modem = modem.substr(0, std::min(modem.find(','), kModemTextField));
    }
  }

  const bool industrial = type == TransportType::kSerialN;
  std::uint8_t baud = industrial ? kIndustrialBaudDefault : kStandardBaudDefault;
  const auto pick = [&](const auto& words) {
    for (std::size_t i = 0; i < std::size(words); ++i) {
      if (Has(text, words[i])) {
        baud = static_cast<std::uint8_t>(i);
        return;
      }
    }
  };
  if (industrial) {
    pick(kIndustrialBaudWords);
  } else {
    pick(kStandardBaudWords);
  }

  record.transportType = static_cast<std::int32_t>(type);
  SetSerial(record.config, port, baud, Has(text, "POLL"), modem);
  return kSelectorSuccess;
}

std::int32_t ParseAdapterConfig(AdapterConfigRecord& record, const ProfileReader& read) {
  char section[40];
  std::snprintf(section, sizeof section, "QBXInformation%d",
                static_cast<int>(record.adapterNumber));
  Read(read, section, "QBXParams", record.parameterText);

  if (!IsMissing(record.parameterText)) {
    // The adapter's own section decides alone.
    const std::string_view params = View(record.parameterText);
    if (Has(params, "COM")) return ParseSerialText(params, record);
    if (HasAny(params, {"ISA", "PC_CARD"})) return ParseIsaIn(params, {}, record);
    if (Has(params, "TCP/IP")) return ParseTcpIp(params, record);
    if (Has(params, "USB")) return ParseUsb(params, record);
    return kNoConfiguration;
  }

  std::snprintf(section, sizeof section, "DeviceInformation%d",
                static_cast<int>(record.adapterNumber));
  Read(read, section, "DeviceName", record.deviceName);
  Read(read, section, "DeviceDescription", record.deviceDescription);
  Read(read, section, "DeviceParams", record.parameterText);
  if (IsMissing(record.deviceName) || IsMissing(record.deviceDescription) ||
      IsMissing(record.parameterText)) {
    return kNoConfiguration;
  }

  // The device parameters describe the connection when they name a transport;
  // otherwise the description does (e.g. "Adapter on COM4").
  const std::string_view params = View(record.parameterText);
  const std::string_view description = View(record.deviceDescription);
  const bool paramsNameTransport = HasAny(params, {"COM", "ISA", "PC_CARD", "TCP/IP", "USB"});
  const std::string_view primary = paramsNameTransport ? params : description;
  const std::string_view secondary = paramsNameTransport ? description : params;

  if (Has(primary, "COM")) return ParseSerialText(primary, record);
  if (HasAny(primary, {"ISA", "PC_CARD"})) return ParseIsaIn(primary, secondary, record);
  if (Has(primary, "TCP/IP")) return ParseTcpIp(Has(primary, "IP=") ? primary : secondary, record);
  if (Has(description, "USB") || Has(primary, "USB")) return ParseUsb(primary, record);
  return kNoConfiguration;
}

}  // namespace qbx::selector
