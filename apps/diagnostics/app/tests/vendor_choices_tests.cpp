/*
 * Checks how vendor and device records turn into the lists a user picks from, and how a settings
 * value is read as on or off. Hand-built records go in and whole item texts are compared. The
 * exact text matters because it is read back: the first word of a vendor item finds that vendor's
 * devices, and the leading number of a device item is its id.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qbx/diagnostics/app/vendor_choices.h"
#include "qbx/platform/paths.h"

namespace qbx::diagnostics {
namespace {

using rp1210client::RP1210DeviceRecord;
using rp1210client::RP1210VendorRecord;
using rp1210client::VendorKey;

// The text goes into the information slot for VendorKey::kName, which supplies the part after the
// dash when all vendors are listed.
RP1210VendorRecord Vendor(const std::string& name, const std::string& text,
                          std::vector<RP1210DeviceRecord> devices = {}) {
  RP1210VendorRecord v;
  v.vendorName = name;
  v.information[static_cast<std::size_t>(VendorKey::kName)] = text;
  v.devices = std::move(devices);
  return v;
}

RP1210DeviceRecord Device(short id, const std::string& description, const std::string& conn) {
  RP1210DeviceRecord d;
  d.deviceId = id;
  d.description = description;
  d.connection = conn;
  return d;
}

TEST(ShowAllVendors, SettingsValueRule) {
  // TRUE anywhere in the value and in any case, or a number such as 1 or 10, turns it on; 0, yes,
  // an empty value and a missing file leave it off.
  const struct {
    std::optional<std::string> value;  // none: no settings file
    bool on;
  } cases[] = {{"true", true}, {"xTRUEx", true}, {"1", true},    {"10", true},
               {"0", false},   {"", false},      {"yes", false}, {std::nullopt, false}};
  const std::string ini = plat::JoinPath(plat::WindowsDirectory(), "work/VHD.INI");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<no file>"));
    // Each case starts without the file, or the last one would read the value left by the case
    // before it.
    std::remove(ini.c_str());
    if (c.value) {
      std::filesystem::create_directories(plat::JoinPath(plat::WindowsDirectory(), "work"));
      std::ofstream(ini) << "[RP1210]\nRP1210=" << *c.value << "\n";
    }
    EXPECT_EQ(ReadShowAllVendors(ini), c.on);
  }
}

TEST(FillVendorList, BuiltInEntriesOnlyForInstalledNamesInTheirOrder) {
  // VH121032 is given last yet listed first, and the text after the dash is the built-in one:
  // "Orlan KTV", not the record's "Orlan".
  const std::vector<RP1210VendorRecord> vendors = {
      Vendor("RP1210KTV_D", "Orlan"), Vendor("OTHER", "Someone"), Vendor("VH121032", "Varnholt")};
  const Choices c = FillVendorList(vendors, false);
  EXPECT_EQ(c.items, (std::vector<std::string>{"VH121032 - QBX Rigel/Sirius USB",
                                               "RP1210KTV_D - Orlan KTV"}));
  EXPECT_EQ(c.selected, 0);
  EXPECT_TRUE(c.connectEnabled);
  EXPECT_TRUE(c.statusLines.empty());

  // With no built-in vendor installed the selection is -1, so it must not be used as an index into
  // the items.
  const Choices none = FillVendorList({Vendor("OTHER", "Someone")}, false);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.selected, -1);
  EXPECT_FALSE(none.connectEnabled);
  EXPECT_EQ(none.statusLines,
            (std::vector<std::string>{
                "\"VH121032 - QBX Rigel/Sirius (and prior QBXs)\" nor \"VHQBXCSA - QBX Castor\" "
                "drivers are installed.",
                "Please install a set of QBX drivers and try again..."}));
}

// A name longer than eight characters is padded to nothing and shown whole, so
// its first word still names the vendor's devices and library.
TEST(FillVendorList, AllVendorsPaddedNeverCutAndPrefixDuplicatesSkipped) {
  const std::vector<RP1210VendorRecord> vendors = {
      Vendor("VH121032", "Varnholt USB"), Vendor("ABCDEFGHIJ", "Ten Letters"),
      Vendor("VH121032", "Varnholt USB"),  // the same vendor twice
      Vendor("vh121032", "VARNHOLT"),      // an item begins with it, ignoring case
      Vendor("X", "Short")};
  // Short names are filled up to eight characters before the dash, so X gets seven blanks of
  // padding.
  const Choices c = FillVendorList(vendors, true);
  EXPECT_EQ(c.items, (std::vector<std::string>{"VH121032 - Varnholt USB",
                                               "ABCDEFGHIJ - Ten Letters", "X        - Short"}));
  EXPECT_EQ(FirstWord(c.items[1]), "ABCDEFGHIJ");
  const Choices devices =
      FillDeviceList({Vendor("ABCDEFGHIJ", "Ten", {Device(7, "Box", "USB")})}, c.items[1]);
  EXPECT_EQ(devices.items, std::vector<std::string>{"  7, Box, USB"});
}

TEST(FillDeviceList, CommaBlanksSortAnd150Preferred) {
  // The comma inside a description gets an extra blank, hence two before "Rev B". Ids are
  // right-aligned to three characters; given as 1, 150, 2 they come out as 1, 2, 150, which puts
  // device 150 at index 2.
  const RP1210VendorRecord vendor =
      Vendor("VH121032", "Varnholt",
             {Device(1, "QBX Sirius, Rev B", "USB"), Device(150, "QBX Sirius USB", "USB"),
              Device(2, "qbx Castor", "COM1")});
  const Choices c = FillDeviceList({vendor}, "VH121032 - QBX Rigel/Sirius USB");
  EXPECT_EQ(c.items,
            (std::vector<std::string>{"  1, QBX Sirius,  Rev B, USB", "  2, qbx Castor, COM1",
                                      "150, QBX Sirius USB, USB"}));
  EXPECT_EQ(c.selected, 2);
  EXPECT_EQ(DeviceIdOf(c.items[c.selected]), 150);

  // Without a device 150 the first item after sorting is selected: 3, although 9 was given first.
  // The vendor name is matched ignoring case.
  const Choices no150 = FillDeviceList(
      {Vendor("VH121032", "V", {Device(9, "b", "x"), Device(3, "a", "y")})}, "vh121032 - x");
  EXPECT_EQ(no150.selected, 0);
  EXPECT_EQ(no150.items[0], "  3, a, y");
  EXPECT_TRUE(FillDeviceList({vendor}, "UNKNOWN - x").items.empty());
}

}  // namespace
}  // namespace qbx::diagnostics
