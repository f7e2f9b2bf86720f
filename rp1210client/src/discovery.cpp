// Discovery of the RP1210 implementations installed: the main RP1210 INI file
// names them, each one's vendor INI file describes its devices and protocols.
#include <climits>
#include <cstdio>

#include "qbx/platform/ascii.h"
#include "qbx/platform/format.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::rp1210client {

namespace {

using plat::EqualsIgnoringCase;
using plat::Format;

// The platform's own Windows directory when the environment names none.
constexpr const char* kFallbackWindowsDirectory = "/etc/rp1210";
// The largest value a std::int16_t holds, so the cast to deviceId in ReadDeviceInformation can't
// change the number.
constexpr long kMaxDeviceId = 32767;
// Fits a 32-bit long, as on Windows. The number isn't stored; it serves to build the section name.
constexpr long kMaxProtocolNumber = 999999999;

// A value as a 500-byte buffer holds it; missing and empty values are absent.
std::optional<std::string> ReadValue(const char* section, const char* key,
                                     const std::string& path) {
  // A longer value is cut to fit the buffer with its terminator, and the cut isn't reported here.
  char buffer[CRP1210Client::kIniValueSize] = {};
  const std::uint32_t n =
      plat::GetPrivateProfileString(section, key, "", buffer, sizeof buffer, path.c_str());
  if (n == 0) return std::nullopt;
  return std::string(buffer, n);
}

// The APIImplementations value as far as it counts (499 characters), read
// one character further to tell a value that ends there from one cut there.
// A name the cut runs through is left out: what was read of it is not the
// name the file gives. `cut` tells whether anything was left out.
std::optional<std::string> ReadImplementationNames(const std::string& mainPath, bool& cut) {
  // One place of the buffer is the terminator, so a 500-byte buffer counts 499 characters.
  constexpr std::size_t kCounted = CRP1210Client::kIniValueSize - 1;
  // Two places more than counted: one for the extra character that reveals a cut, one for the
  // terminator.
  char buffer[kCounted + 2] = {};
  const std::uint32_t n = plat::GetPrivateProfileString("RP1210Support", "APIImplementations", "",
                                                        buffer, sizeof buffer, mainPath.c_str());
  // With 499 counted characters, a value of 499 gives n = 499 and is whole; a longer one gives n =
  // 500 and is cut.
  cut = n > kCounted;
  if (n == 0) return std::nullopt;
  std::string names(buffer, std::min<std::size_t>(n, kCounted));
  // A comma as the extra character means the last counted name ended exactly at the limit and can
  // stay. Otherwise the text goes back to its last comma: "AA,BB,CC" cut inside the third name
  // becomes "AA,BB". With no comma at all the result is an empty string, which is still a value
  // and not nullopt, so the caller reports no read failure.
  if (cut && buffer[kCounted] != ',') {
    const std::size_t comma = names.rfind(',');
    names.resize(comma == std::string::npos ? 0 : comma);
  }
  return names;
}

// Tries each start position in turn. The size test comes first, as a part longer than the text
// can't match.
bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// Compares ASCII ranges directly, so the result doesn't depend on the locale. An empty name gives
// false before front() is called, which needs at least one character.
bool StartsWithLetterOrDigit(std::string_view name) {
  if (name.empty()) return false;
  const char c = name.front();
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Entries from SplitList are views into a longer text without a terminator of their own; "%s"
// needs the terminated copy made here.
std::string Str(std::string_view s) {
  return std::string(s);
}

// The bar goes in front of an entry once the list holds text, so the list never starts with a
// separator added here.
void Join(std::string& list, const std::string& entry) {
  if (!list.empty()) list += '|';
  list += entry;
}

}  // namespace

// Shows one message for each dropped character, in the order they stood in the value, and returns
// the list that remains, which may be empty.
std::string CRP1210Client::CleanDevicesListWithMessages(std::string_view text) const {
  std::vector<char> illegal;
  std::string cleaned = CleanDevicesList(text, &illegal);
  for (char c : illegal) {
    // The cast to signed char gives the same number whether plain char is signed or not: byte 0xE9
    // is shown as -23.
    ShowMessage(Format("Illegal character found in Devices string [%c], decimal=[%d].  Ignoring", c,
                       static_cast<int>(static_cast<signed char>(c))));
  }
  return cleaned;
}

// Rebuilds the vendor list from the INI files and returns how many vendors were kept. Names are
// taken in file order; one that can't be used is skipped and the scan goes on with the next.
std::int16_t CRP1210Client::LoadRP1210Vendors() {
  // Cleared before anything can fail, so an early return leaves an empty list and not the previous
  // one. Record pointers obtained from FindVendor before this call are no longer valid.
  vendors_.clear();
  scan_ = ImplementationsScan{};
  std::string windowsDir = plat::WindowsDirectory();
  if (windowsDir.empty()) windowsDir = kFallbackWindowsDirectory;
  // Found whatever the case of its name on disk.
  const std::string mainPath = plat::TranslatePath(plat::JoinPath(windowsDir, kMainIniName));

  // Checked apart from the read below, so the user can tell a missing file from one without the
  // value.
  if (!FileExists(mainPath)) {
    ShowMessage(
        Format("ERROR:  Main RP1210 file (%s) not found in GetWindowsDirectory() directory.",
               mainPath.c_str()));
    return 0;
  }
  bool cut = false;
  std::optional<std::string> names = ReadImplementationNames(mainPath, cut);
  if (!names) {
    ShowMessage(
        Format("Main RP1210 INI file [%s] exists, however unable to read "
               "[RP1210Support]->APIImplementations from it.",
               mainPath.c_str()));
    return 0;
  }
  // Must come before the split: it removes blanks around names and empty entries between commas.
  NormalizeList(*names);
  // A cut value makes the scan incomplete even when every name that was read turns out usable.
  scan_.complete = !cut;

  for (std::string_view name : SplitList(*names, ',')) {
    if (name.empty()) continue;  // a value that held no whole name
    // The limit counts vendors kept, not names seen, so refused names don't use it up. A name that
    // doesn't start with a letter or digit doesn't end the scan, since it would be skipped anyway.
    if (vendors_.size() >= kMaxVendors && StartsWithLetterOrDigit(name)) {
      std::printf(
          "INI Error:  \"%s\" names more than %zu RP1210 implementations; \"%s\" and the "
          "names after it are ignored.\n",
          mainPath.c_str(), kMaxVendors, Str(name).c_str());
      scan_.complete = false;
      break;
    }
    // Counted before the checks that may refuse the name, so the number covers refused names too.
    // The name that hits the vendor limit isn't counted, because the loop has ended by then.
    ++scan_.examinedNames;
    if (!StartsWithLetterOrDigit(name)) continue;
    // The name becomes a file path and a library that is loaded and run: a
    // folder or ".." in it is refused like a missing file.
    if (!IsPlainImplementationName(name)) {
      ShowMessage(
          Format("RP1210 API filename [%s] found in main RP1210 INI file [%s] is not a "
                 "plain file name and will be ignored.",
                 Str(name).c_str(), mainPath.c_str()));
      continue;
    }
    const std::string vendorPath =
        plat::TranslatePath(plat::JoinPath(windowsDir, Str(name) + ".ini"));
    if (!FileExists(vendorPath)) {
      // Virtual implementations come and go without their INI files; the test
      // looks at the name only, so a folder called "virt" silences nothing.
      if (!ContainsIgnoringCase(name, "VIRT")) {
        ShowMessage(
            Format("RP1210 API filename [%s] found in main RP1210 INI file [%s] does not "
                   "exist and will be ignored.",
                   vendorPath.c_str(), mainPath.c_str()));
      }
      continue;
    }
    RP1210VendorRecord vendor;
    vendor.iniPath = vendorPath;
    vendor.vendorName = VendorNameFromIniPath(vendorPath);
    // The order matters: ReadVendorInformation makes sure the Devices and Protocols values exist,
    // and the two later readers dereference them unchecked. The result of ReadProtocolInformation
    // isn't used, so a vendor with devices but no protocols is kept.
    if (ReadVendorInformation(vendorPath, vendor) && ReadDeviceInformation(vendorPath, vendor)) {
      ReadProtocolInformation(vendorPath, vendor);
      vendors_.push_back(std::move(vendor));
    }
  }
  return VendorCount();
}

// Reads every vendor key, then insists on Devices and Protocols alone; the others may stay absent.
// Returns false at the first of the two that is missing, and the vendor is then dropped.
bool CRP1210Client::ReadVendorInformation(const std::string& path, RP1210VendorRecord& vendor) {
  for (std::size_t i = 0; i < kVendorKeyCount; ++i) {
    vendor.information[i] = ReadValue("VendorInformation", kVendorInformationKeys[i], path);
  }
  for (VendorKey key : {VendorKey::kDevices, VendorKey::kProtocols}) {
    auto& value = vendor.information[static_cast<std::size_t>(key)];
    if (!value) {
      const std::string text = Format(
          "INI Error:  \"%s\" Section [VendorInformation] Parameter \"%s\" not found.  Vendor will "
          "be ignored...",
          path.c_str(), kVendorInformationKeys[static_cast<std::size_t>(key)]);
      std::printf("%s\n", text.c_str());
      ShowMessage(text);
      return false;
    }
    *value = CleanDevicesListWithMessages(*value);
  }
  return true;
}

// Needs the cleaned Devices value that ReadVendorInformation leaves in the record. Returns true
// when at least one device was added.
bool CRP1210Client::ReadDeviceInformation(const std::string& path, RP1210VendorRecord& vendor) {
  const std::string& list = *vendor.Info(VendorKey::kDevices);
  // Cleaning can leave nothing: a value of letters alone is present but empty here.
  if (list.empty()) return false;
  vendor.devices.clear();
  for (std::string_view entry : SplitList(list, ',')) {
    if (vendor.devices.size() >= kMaxDevices) {
      std::printf(
          "INI Error:  \"%s\" lists more than %zu devices; device \"%s\" and the ones after "
          "it are ignored.\n",
          path.c_str(), kMaxDevices, Str(entry).c_str());
      break;
    }
    // Id 32767 is accepted, 32768 is reported and skipped. An id that fails takes no place in the
    // device limit.
    const std::optional<long> id = ParseDecimal(entry, kMaxDeviceId);
    if (!id) {
      std::printf(
          "INI Error:  \"%s\" Section [VendorInformation] device id [%s] is out of range "
          "and will be ignored.\n",
          path.c_str(), Str(entry).c_str());
      continue;
    }
    // Built from the parsed number and not from the text, so "007" looks up DeviceInformation7.
    const std::string section = Format("DeviceInformation%ld", *id);
    RP1210DeviceRecord device;
    device.deviceId = static_cast<std::int16_t>(*id);
    std::optional<std::string> description = ReadValue(section.c_str(), "DeviceDescription", path);
    device.deviceName = ReadValue(section.c_str(), "DeviceName", path);
    device.deviceParams = ReadValue(section.c_str(), "DeviceParams", path);
    // A missing description or name is reported, but the device stays: its id is what identifies
    // it.
    if (!description) {
      std::printf("INI Error:  \"%s\" section [%s] parameter \"DeviceDescription\" not found.\n",
                  path.c_str(), section.c_str());
    }
    if (!device.deviceName) {
      std::printf("INI Error:  \"%s\" section [%s] parameter \"DeviceName\" not found.\n",
                  path.c_str(), section.c_str());
    }
    if (description) {
      // The connection follows the last comma: descriptions may hold commas.
      if (const std::size_t comma = description->rfind(','); comma != std::string::npos) {
        // "Sirius, rev B,USB" gives the description "Sirius, rev B" and the connection "USB".
        // Blanks after the last comma stay in the connection.
        device.description = description->substr(0, comma);
        device.connection = description->substr(comma + 1);
      } else {
        device.description = std::move(description);
        device.connection = "Auto";
      }
    }
    vendor.devices.push_back(std::move(device));
  }
  // Without a usable device id there is nothing to connect to.
  return !vendor.devices.empty();
}

// Needs the cleaned Protocols value, as ReadDeviceInformation needs Devices. It returns false for
// an empty list alone; when every number is refused it still returns true with no protocols
// stored.
bool CRP1210Client::ReadProtocolInformation(const std::string& path, RP1210VendorRecord& vendor) {
  const std::string& list = *vendor.Info(VendorKey::kProtocols);
  if (list.empty()) return false;
  vendor.protocols.clear();
  for (std::string_view entry : SplitList(list, ',')) {
    if (vendor.protocols.size() >= kMaxProtocols) {
      std::printf(
          "INI Error:  \"%s\" lists more than %zu protocols; protocol \"%s\" and the ones "
          "after it are ignored.\n",
          path.c_str(), kMaxProtocols, Str(entry).c_str());
      break;
    }
    const std::optional<long> number = ParseDecimal(entry, kMaxProtocolNumber);
    if (!number) {
      std::printf(
          "INI Error:  \"%s\" Section [VendorInformation] protocol number [%s] is out of "
          "range and will be ignored.\n",
          path.c_str(), Str(entry).c_str());
      continue;
    }
    const std::string section = Format("ProtocolInformation%ld", *number);
    RP1210ProtocolRecord protocol;
    protocol.description = ReadValue(section.c_str(), "ProtocolDescription", path);
    protocol.protocolString = ReadValue(section.c_str(), "ProtocolString", path);
    protocol.protocolParams = ReadValue(section.c_str(), "ProtocolParams", path);
    protocol.protocolSpeed = ReadValue(section.c_str(), "ProtocolSpeed", path);
    protocol.devices = ReadValue(section.c_str(), "Devices", path);
    // As with devices, missing texts are reported and the record is kept.
    if (!protocol.description) {
      std::printf("INI Error:  \"%s\" section [%s] parameter \"ProtocolDescription\" not found.\n",
                  path.c_str(), section.c_str());
    }
    if (!protocol.protocolString) {
      std::printf("INI Error:  \"%s\" section [%s] parameter \"ProtocolString\" not found.\n",
                  path.c_str(), section.c_str());
    }
    // Reduced to digits and commas here, once, so ProtocolStrings can split and parse it without
    // messages of its own. An absent value stays absent.
    if (protocol.devices) protocol.devices = CleanDevicesListWithMessages(*protocol.devices);
    vendor.protocols.push_back(std::move(protocol));
  }
  return true;
}

// ---- Lists ------------------------------------------------------------------------

const RP1210VendorRecord* CRP1210Client::FindVendor(std::string_view vendorName) const {
  for (const auto& vendor : vendors_) {
    if (EqualsIgnoringCase(vendor.vendorName, vendorName)) return &vendor;
  }
  return nullptr;
}

// Gives the strings of the protocols whose Devices list names the device, in file order. An
// unknown vendor, or a device the vendor doesn't list, gives an empty result.
std::vector<std::string> CRP1210Client::ProtocolStrings(std::string_view vendorName,
                                                        long deviceId) const {
  std::vector<std::string> out;
  const RP1210VendorRecord* vendor = FindVendor(vendorName);
  if (vendor == nullptr) return out;
  bool hasDevice = false;
  // The device must be in the vendor's own list; being named by a protocol isn't enough.
  for (const auto& device : vendor->devices) hasDevice |= device.deviceId == deviceId;
  if (!hasDevice) return out;
  for (const auto& protocol : vendor->protocols) {
    if (!protocol.devices) continue;
    // Numbers, not texts: "150" must not match device 15.
    for (std::string_view entry : SplitList(*protocol.devices, ',')) {
      // The bound just keeps the number within long. An entry that doesn't parse is passed over
      // and matches nothing.
      const std::optional<long> id = ParseDecimal(entry, LONG_MAX / 10);
      // A protocol without a ProtocolString adds an empty text, so it still counts in the size of
      // the result.
      if (id && *id == deviceId) out.push_back(protocol.protocolString.value_or(""));
    }
  }
  return out;
}

// Replaces the list with "name,description" pairs joined by bars, in loading order; a vendor
// without a kName value keeps its comma with nothing after it.
int CRP1210Client::GetVendorList(std::string& list) const {
  list.clear();
  for (const auto& vendor : vendors_) {
    Join(list, vendor.vendorName + "," + vendor.Info(VendorKey::kName).value_or(""));
  }
  return VendorCount();
}

int CRP1210Client::GetDeviceList(std::string_view vendorName, std::string& list) const {
  list.clear();
  const RP1210VendorRecord* vendor = FindVendor(vendorName);
  if (vendor == nullptr) return 0;
  for (const auto& device : vendor->devices) {
    // The id is padded to three places, so device 5 starts with two blanks and device 150 with
    // none. Whoever reads the id back must allow for them.
    Join(list, Format("%3d,%s,%s", device.deviceId, device.description.value_or("").c_str(),
                      device.connection.value_or("").c_str()));
  }
  return static_cast<int>(vendor->devices.size());
}

// The count comes from the collected strings and not from the joined text, so strings that are
// empty are included.
int CRP1210Client::GetProtocolList(std::string_view vendorName, long deviceId,
                                   std::string& list) const {
  list.clear();
  const std::vector<std::string> strings = ProtocolStrings(vendorName, deviceId);
  for (const auto& s : strings) Join(list, s);
  return static_cast<int>(strings.size());
}

// Names alone, in the same order and number as GetVendorList gives them.
int CRP1210Client::GetImplementationNames(std::string& list) const {
  list.clear();
  for (const auto& vendor : vendors_) Join(list, vendor.vendorName);
  return VendorCount();
}

}  // namespace qbx::rp1210client
