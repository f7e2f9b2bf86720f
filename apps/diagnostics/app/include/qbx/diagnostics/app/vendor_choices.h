#pragma once
// What the Connect page's two choice boxes hold, computed from the client
// library's vendor records; the texts are rendered here and nowhere else.
#include <string>
#include <string_view>
#include <vector>

#include "qbx/rp1210client/rp1210_client.h"

namespace qbx::diagnostics {

struct Choices {
  std::vector<std::string> items;  // in the order the box shows them
  int selected = -1;               // -1: none
  // Lines for the status window, and whether Connect may be pressed.
  std::vector<std::string> statusLines;
  bool connectEnabled = true;
};

// The vendor box. With showAllVendors every vendor as "%-8s - %s" (the name is
// padded, never cut), skipping one whose text begins an item already there
// (ignoring case); otherwise the built-in entries of the installed
// implementations. Nothing added: the two status lines and Connect disabled.
Choices FillVendorList(const std::vector<rp1210client::RP1210VendorRecord>& vendors,
                       bool showAllVendors);

// The device box for the vendor entry (its first word names the vendor): one
// item per device, ", " after each comma, sorted ignoring case; the first item
// beginning with "150" selected, else the first.
Choices FillDeviceList(const std::vector<rp1210client::RP1210VendorRecord>& vendors,
                       std::string_view vendorEntry);

// The settings rule of RP1210/RP1210 in VHD.INI: upper-cased contains "TRUE", or
// begins with "1".
bool ShowAllVendorsFromValue(std::string_view value);
// Reads it from the settings file (an absolute path).
bool ReadShowAllVendors(const std::string& vhdIniPath);

// The first word of a box entry: the implementation name of a vendor entry, the
// device id's digits of a device entry.
std::string FirstWord(std::string_view entry);
// The device id at the start of a device entry; -1 when there is none.
int DeviceIdOf(std::string_view deviceEntry);

}  // namespace qbx::diagnostics
