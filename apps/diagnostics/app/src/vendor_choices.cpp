/*
 * Turns RP1210 vendor records into the texts of the vendor and device selection lists, and reads
 * the setting that picks how the vendor list is built. The first word of an entry is its key: a
 * vendor entry's first word is matched back to a record to build the device list, and a device
 * entry's leading digits give the device id. Nothing is kept between calls, so the device list has
 * to be filled again whenever the vendor entry changes.
 */
#include "qbx/platform/ascii.h"
#include "qbx/diagnostics/app/vendor_choices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "qbx/platform/ini.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::diagnostics {

namespace {

using rp1210client::RP1210VendorRecord;
using rp1210client::VendorKey;

using plat::StartsWithIgnoringCase;

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct BuiltIn {
  const char* implementation;
  const char* entry;
};
constexpr BuiltIn kBuiltIns[] = {
    {"VH121032", "VH121032 - QBX Rigel/Sirius USB"},
    {"VHQBXCSA", "VHQBXCSA - QBX Castor"},
    {"RP1210KTV-D", "RP1210KTV-D - Orlan KTV"},
    {"RP1210KTV_D", "RP1210KTV_D - Orlan KTV"},
};

}  // namespace

std::string FirstWord(std::string_view entry) {
  std::string word(entry);
  rp1210client::TrimToFirstWord(word);
  return word;
}

// Counts the digits that open the first word, so "150, QBX Sirius USB, USB" gives 150. No leading
// digit, or more than five, gives -1; the limit of five keeps std::stoi within a 32-bit int, at
// 99999 at most.
int DeviceIdOf(std::string_view deviceEntry) {
  const std::string word = FirstWord(deviceEntry);
  std::size_t digits = 0;
  while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
  if (digits == 0 || digits > 5) return -1;
  return std::stoi(word.substr(0, digits));
}

Choices FillVendorList(const std::vector<RP1210VendorRecord>& vendors, bool showAllVendors) {
  Choices choices;
  if (showAllVendors) {
    for (const RP1210VendorRecord& vendor : vendors) {
      const std::string name = vendor.Info(VendorKey::kName).value_or("");
      // Padded to eight, never cut: the whole name is read back as the first word.
      std::string entry = vendor.vendorName;
      if (entry.size() < 8) entry.append(8 - entry.size(), ' ');
      entry += " - " + name;
      // Of two vendors with the same entry text, ignoring case, the first stays. The test is on
      // prefixes: an entry that an earlier item starts with counts as known.
      const bool known =
          std::any_of(choices.items.begin(), choices.items.end(),
                      [&](const std::string& item) { return StartsWithIgnoringCase(item, entry); });
      if (!known) choices.items.push_back(std::move(entry));
    }
  } else {
    // The list text the built-in names are searched in: "NAME,Name|...".
    std::string list;
    for (const RP1210VendorRecord& vendor : vendors) {
      if (!list.empty()) list += '|';
      list += vendor.vendorName + "," + vendor.Info(VendorKey::kName).value_or("");
    }
    for (const BuiltIn& builtIn : kBuiltIns) {
      // The search is case-sensitive and covers the display names too. Items come out in the order
      // of kBuiltIns, not of the vendors.
      if (list.find(builtIn.implementation) != std::string::npos) {
        choices.items.emplace_back(builtIn.entry);
      }
    }
  }
  if (!choices.items.empty()) {
    choices.selected = 0;
  } else {
    choices.statusLines = {
        "\"VH121032 - QBX Rigel/Sirius (and prior QBXs)\" nor \"VHQBXCSA - QBX Castor\" drivers "
        "are installed.",
        "Please install a set of QBX drivers and try again..."};
    choices.connectEnabled = false;
  }
  return choices;
}

Choices FillDeviceList(const std::vector<RP1210VendorRecord>& vendors,
                       std::string_view vendorEntry) {
  Choices choices;
  // Both sides are put in upper case, so the vendor is found whatever its case; an unknown one
  // gives a list without items.
  const std::string name = Upper(FirstWord(vendorEntry));
  const auto vendor = std::find_if(vendors.begin(), vendors.end(),
                                   [&](const auto& v) { return Upper(v.vendorName) == name; });
  if (vendor == vendors.end()) return choices;
  for (const auto& device : vendor->devices) {
    char id[16];
    // Padding to three places makes the text sort below follow the numbers up to 999: " 15" comes
    // before "150" because a blank sorts before a digit.
    std::snprintf(id, sizeof id, "%3d", device.deviceId);
    const std::string entry = std::string(id) + "," + device.description.value_or("") + "," +
                              device.connection.value_or("");
    std::string item;
    for (char c : entry) {
      item += c;
      if (c == ',') item += ' ';
    }
    choices.items.push_back(std::move(item));
  }
  // Entries that differ only in case keep the order of the vendor's devices, as the sort is
  // stable.
  std::stable_sort(choices.items.begin(), choices.items.end(),
                   [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  if (choices.items.empty()) return choices;
  choices.selected = 0;
  // The first item that begins with 150 is preselected; without one the top item stays selected.
  for (std::size_t i = 0; i < choices.items.size(); ++i) {
    if (choices.items[i].rfind("150", 0) == 0) {
      choices.selected = static_cast<int>(i);
      break;
    }
  }
  return choices;
}

bool ShowAllVendorsFromValue(std::string_view value) {
  // "true" in any case and anywhere in the value switches it on, as does a leading 1, so "10"
  // counts and "0" does not. The empty test guards value[0].
  return Upper(value).find("TRUE") != std::string::npos || (!value.empty() && value[0] == '1');
}

bool ReadShowAllVendors(const std::string& vhdIniPath) {
  char buffer[1000] = {};
  plat::GetPrivateProfileString("RP1210", "RP1210", "", buffer, sizeof buffer, vhdIniPath.c_str());
  return ShowAllVendorsFromValue(buffer);
}

}  // namespace qbx::diagnostics
