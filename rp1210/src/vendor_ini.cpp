/*
 * Turns INI text into one connect's ConnectInfo, asking for values through the reader it is given.
 * ReadVendorIni takes the message names first, walks the protocol list until an entry fits both
 * the protocol string and the device, then reads the device's own section. The first missing
 * required value ends it with a status, and fields filled up to then stay filled. An adapter
 * number in the device parameters can finally swap in another id and parameters, so lookups by the
 * connect's own id come before that.
 */
#include "vendor_ini.h"

#include <cstdio>
#include <string>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

// A protocol number has room for 7 digits; a longer one names no protocol.
constexpr int kMaxProtocolDigits = 7;

std::string Section(const char* prefix, long number) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%ld", prefix, number);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Leading blanks, an optional sign, then decimal digits; nothing without digits.
std::optional<long> LeadingNumber(std::string_view s, int maxDigits) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long value = 0;
  int digits = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Leading zeros count as digits too. The limits used here, at most 9, keep the value inside a
    // 32-bit long. Text after the digits is ignored: "12ab" gives 12.
    if (++digits > maxDigits) return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return negative ? -value : value;
}

// Looks for the first protocol of the list whose string is the connect's and
// whose device list names its device. 0 and the protocol's keys filled in, or
// 136.
short FindProtocol(ConnectInfo& info, std::string_view protocols, const ProfileReader& read) {
  std::string digits;
  bool tooLong = false;
  // One step past the end acts as a comma, so the last number is handled like the others.
  for (std::size_t i = 0; i <= protocols.size(); ++i) {
    const char c = i < protocols.size() ? protocols[i] : ',';
    if (IsDigit(c)) {
      // Seven digits keep std::stol within range. An eighth one spoils the whole number instead of
      // being cut off, which would name a different protocol.
      if (digits.size() == kMaxProtocolDigits) {
        tooLong = true;
      } else {
        digits += c;
      }
      // Since other characters do not end a number, "1 2,3" is read as 12 and 3.
      continue;
    }
    // Blanks and other stray characters are skipped; only a comma or the end
    // of the text ends a number.
    if (c != ',') continue;
    const bool usable = !digits.empty() && !tooLong;
    const long number = usable ? std::stol(digits) : 0;
    digits.clear();
    tooLong = false;
    if (!usable) continue;

    const std::string section = Section("ProtocolInformation", number);
    const auto protocolString = read(kVendorIniFile, section, "ProtocolString");
    if (!protocolString || *protocolString != info.protocolString) continue;
    const auto devices = read(kVendorIniFile, section, "Devices");
    if (!devices || !DevicesListNames(*devices, info.deviceId)) continue;
    const auto description = read(kVendorIniFile, section, "ProtocolDescription");
    const auto params = read(kVendorIniFile, section, "ProtocolParams");
    // A protocol that fits but lacks one of these keys ends the search; later entries of the list
    // are not tried. Both are read before info is touched.
    if (!description || !params) return kErrInvalidProtocol;
    info.protocolDescription = *description;
    info.protocolParams = *params;
    info.transportParams = read(kVendorIniFile, section, "TransportParams").value_or("");
    return kNoErrors;
  }
  return kErrInvalidProtocol;
}

}  // namespace

bool DevicesListNames(std::string_view devices, int deviceId) {
  std::size_t start = 0;
  while (start <= devices.size()) {
    std::size_t end = devices.find(',', start);
    if (end == std::string_view::npos) end = devices.size();
    std::string_view entry = devices.substr(start, end - start);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    // The whole entry must be the number: "1x" names no device.
    std::size_t i = 0;
    while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t')) ++i;
    const std::string_view digits = entry.substr(i);
    // A value means there is at least one digit, so front() below has a character to look at; an
    // empty entry stops here.
    if (auto value = LeadingNumber(digits, 6); value && *value == deviceId) {
      std::size_t used = digits.front() == '+' || digits.front() == '-' ? 1 : 0;
      while (used < digits.size() && IsDigit(digits[used])) ++used;
      // For "1x" the value is 1, but only one of two characters was used, so the entry does not
      // count.
      if (used == digits.size()) return true;
    }
    start = end + 1;
  }
  return false;
}

std::optional<int> AdapterEntryOf(std::string_view deviceParams) {
  for (std::size_t at = deviceParams.find("DI"); at != std::string_view::npos;
       at = deviceParams.find("DI", at + 1)) {
    std::size_t i = at + 2;
    while (i < deviceParams.size() && deviceParams[i] == ' ') ++i;
    // A "DI" inside another word is passed over: in "DIAG DI 3" the second one gives 3.
    if (i == deviceParams.size() || !IsDigit(deviceParams[i])) continue;
    // Device ids are 16-bit: a longer number names no adapter entry.
    auto k = LeadingNumber(deviceParams.substr(i), 5);
    if (k && *k <= 32767) return static_cast<int>(*k);
    // The first "DI" with a number decides: after "DI 40000" no later one is looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

VendorIniResult ReadVendorIni(ConnectInfo& info, const ProfileReader& read) {
  VendorIniResult result;
  info.vendorName = read(kVendorIniFile, "VendorInformation", "Name").value_or("");
  const auto messageName = read(kVendorIniFile, "VendorInformation", "MessageString");
  const auto errorName = read(kVendorIniFile, "VendorInformation", "ErrorString");
  if (!messageName || !errorName) {
    result.status = kErrInvalidProtocol;
    return result;
  }
  info.messageName = *messageName;
  info.errorName = *errorName;
  const auto protocols = read(kVendorIniFile, "VendorInformation", "Protocols");
  if (!protocols) {
    result.status = kErrInvalidProtocol;
    return result;
  }
  if (short status = FindProtocol(info, *protocols, read); status != kNoErrors) {
    result.status = status;
    return result;
  }

  // Uses the id the connect asked for; it may be replaced further down.
  const std::string device = Section("DeviceInformation", info.deviceId);
  const auto deviceName = read(kVendorIniFile, device, "DeviceName");
  const auto deviceDescription = read(kVendorIniFile, device, "DeviceDescription");
  const auto deviceParams = read(kVendorIniFile, device, "DeviceParams");
  if (!deviceName || !deviceDescription || !deviceParams) {
    result.status = kErrInvalidDevice;
    return result;
  }
  info.deviceName = *deviceName;
  info.deviceDescription = *deviceDescription;
  info.deviceParams = *deviceParams;

  if (auto k = AdapterEntryOf(info.deviceParams)) {
    // Without this entry the device keeps the vendor file's parameters and its own id.
    if (auto params = read(kAdapterIniFile, Section("QBXInformation", *k), "QBXParams")) {
      info.deviceParams = *params;
      info.deviceId = static_cast<std::int16_t>(*k);
      info.adapterFromConfigFile = true;
    }
  }

  const auto flag = read(kVendorIniFile, "Heartbeat", "HeartbeatFlag");
  // An absent flag or one without a number compares unequal to 1, which leaves the heartbeat off.
  result.heartbeat = flag && LeadingNumber(*flag, 9) == 1L;
  return result;
}

}  // namespace qbx::rp1210
