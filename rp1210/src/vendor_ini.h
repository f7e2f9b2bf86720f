#pragma once
// The vendor INI file "VH121032.INI": what one connect reads from it into its
// ConnectInfo. The reading works on a ProfileReader, so the fuzz target and the
// tests feed it text without files; ProfileFileReader() reads the real files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qbx/driver/driver_records.h"

namespace qbx::rp1210 {

inline constexpr const char* kVendorIniFile = "VH121032.INI";
// The adapter configuration file of the selector, read for "DI k" devices.
inline constexpr const char* kAdapterIniFile = "VH_QBX32.INI";
// What the selector is told to read, and what it reads for a "DI k" device.
inline constexpr const char* kSelectorIniName = "VH121032.ini";
inline constexpr const char* kAdapterIniName = "VH_QBX32.ini";

// Every value is read into an 80-byte buffer: at most this many characters count.
inline constexpr std::size_t kIniValueMax = 79;

// A value of a section of a file, as the private-profile functions give it
// (cut to kIniValueMax characters); nothing when it is missing or "INVALID".
using ProfileReader = std::function<std::optional<std::string>(
    std::string_view file, std::string_view section, std::string_view key)>;

// Reads through the platform's private-profile functions (Windows directory).
// Each file is read once, at its first lookup through this reader, and every
// later lookup answered from that read: take a new reader for each connect.
ProfileReader ProfileFileReader();

// The record of one connect, kept by the device context it opens.
struct ConnectInfo {
  std::string vendorName;
  std::int16_t deviceId = 0;
  // A "DI k" device whose adapter entry k was found in the adapter
  // configuration file: k is the device id, and the adapter must be opened
  // from that file too.
  bool adapterFromConfigFile = false;
  std::string deviceName;
  std::string deviceDescription;
  std::string deviceParams;
  std::string protocolString;  // at most kIniValueMax characters of the connect's
  std::string protocolDescription;
  std::string protocolParams;
  std::string transportParams;
  std::int16_t appPacketizes = 0;
  // J1708 mode of command 15: set means raw mode (0 = RAW_MODE), which puts 3
  // into the data link's option byte.
  bool j1708Raw = false;
  std::string messageName;
  std::string errorName;
  driver::DataLinkRecord dataLink{};  // as last given to InitDataLink
};

struct VendorIniResult {
  short status = 0;        // 0, 134 or 136
  bool heartbeat = false;  // HeartbeatFlag is 1
};

// Fills info from the vendor INI; needs its device id and protocol string.
VendorIniResult ReadVendorIni(ConnectInfo& info, const ProfileReader& read);

// Whether a Devices list names the device: its comma-separated entries
// compared as whole numbers (device 1 is not in "11,12").
bool DevicesListNames(std::string_view devices, int deviceId);

// The k of a "DI k" word in device parameters (blanks between them allowed).
std::optional<int> AdapterEntryOf(std::string_view deviceParams);

}  // namespace qbx::rp1210
