// The INI health check and the vendor, device and protocol choices, over the
// client's real discovery of INI files in the test's Windows directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/linktest/choice_lists.h"
#include "qbx/linktest/ini_health_check.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::linktest {
namespace {

using rp1210client::CRP1210Client;

void WriteWindowsFile(const std::string& name, const std::string& content) {
  qbx::testing::WriteFile(plat::JoinPath(plat::WindowsDirectory(), name), content);
}

void WriteMainIni(const std::string& value) {
  WriteWindowsFile("RP121032.INI", "[RP1210Support]\nAPIImplementations=" + value + "\n");
}

std::string Device(int id, const std::string& description) {
  return "[DeviceInformation" + std::to_string(id) + "]\nDeviceDescription=" + description + "\n";
}

std::string Protocol(int n, const std::string& text, const std::string& devices) {
  return "[ProtocolInformation" + std::to_string(n) + "]\nProtocolString=" + text +
         "\nDevices=" + devices + "\n";
}

void WriteVendor(const std::string& file, const std::string& name, const std::string& devices,
                 const std::string& protocols, const std::string& sections) {
  WriteWindowsFile(file, "[VendorInformation]\nName=" + name + "\nDevices=" + devices +
                             "\nProtocols=" + protocols + "\n" + sections);
}

struct Boxes {
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope{presenter};
};

TEST(LinkTestIniHealth, LengthsDecideAndTheAdministratorLineIsForVersion6Only) {
  EXPECT_EQ(IniHealthCheck("vh121032", "VH121032", 10), std::nullopt);
  EXPECT_EQ(IniHealthCheck("B,A", "A,B", 10), std::nullopt);
  const auto problem = IniHealthCheck("VH121032,XYZ1210", "VH121032", 10);
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem,
            "Problems found in the RP121032.INI file.  Some RP1210 programs may not work until "
            "they are fixed.\n\nIt is suggested that you click the \"Fix/Change RP121032.INI "
            "File\" button to make these changes. \n\n");
  EXPECT_EQ(*IniHealthCheck("A, B", "A,B", 6),
            *problem + "You will need \"Administrator\" privileges to do this.\n");
}

TEST(LinkTestIniHealth, MainFileAgainstWhatLoaded) {
  Boxes boxes;
  WriteVendor("VH121032.INI", "QBX", "1", "1", Device(1, "Sirius,USB") + Protocol(1, "J1939", "1"));
  struct Case {
    const char* value;
    bool sound;
  };
  // XYZ1210 has no INI file: discovery drops it, the check sees 16 against 8.
  for (const Case& c : {Case{"vh121032", true}, Case{"VH121032,XYZ1210", false}}) {
    WriteMainIni(c.value);
    CRP1210Client client;
    ASSERT_EQ(client.LoadRP1210Vendors(), 1);
    EXPECT_EQ(CheckRP1210Ini(client, 10).has_value(), !c.sound) << c.value;
  }
  // The file gone (or emptied) after discovery.
  CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 1);
  WriteMainIni("");
  EXPECT_EQ(*CheckRP1210Ini(client, 10),
            "Main RP1210 INI file [" + MainIniPath() +
                "] exists, however unable to read [RP1210Support]->APIImplementations from it.");
  std::remove(MainIniPath().c_str());
  EXPECT_EQ(*CheckRP1210Ini(client, 10), "ERROR:  Main RP1210 file (" + MainIniPath() +
                                             ") not found in GetWindowsDirectory() directory.");
}

std::vector<std::string> Texts(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.text);
  return out;
}

// A list longer than discovery examines (past its 50 vendors, past the 499
// characters it reads) is judged on the part discovery examined: names past
// it are no problem, one without a vendor INI before them is.
TEST(LinkTestIniHealth, NamesPastWhatDiscoveryExaminedAreNoProblem) {
  Boxes boxes;
  auto vendor = [](const std::string& name) {
    WriteVendor(name + ".INI", name, "1", "1", Device(1, "Box,USB") + Protocol(1, "J1939", "1"));
    return name;
  };
  std::string sixty, longList;
  for (int i = 1; i <= 60; ++i) sixty += (i > 1 ? "," : "") + vendor("V" + std::to_string(100 + i));
  // 19 characters each, 1,099 in all: the 499 characters end after the 25th,
  // or inside the 25th behind V101.
  for (int i = 1; i <= 55; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "LONGVENDORNAME_%04d", i);
    longList += (i > 1 ? "," : "") + vendor(name);
  }
  struct Case {
    std::string value;
    bool sound;
  };
  const Case cases[] = {
      {sixty, true},
      {sixty + ",GONE", true},
      {"GONE," + sixty, false},
      {longList, true},
      {"V101," + longList + ",GONE", true},
      {"GONE," + longList, false},
  };
  for (const Case& c : cases) {
    WriteMainIni(c.value);
    CRP1210Client client;
    ASSERT_GT(client.LoadRP1210Vendors(), 0);
    EXPECT_EQ(CheckRP1210Ini(client, 10).has_value(), !c.sound) << c.value;
  }
}

TEST(LinkTestChoices, ItemsOrderDeduplicationAndChosenValues) {
  Boxes boxes;
  WriteMainIni("VH121032,vh121032,OTHER");
  WriteVendor("VH121032.INI", "QBX Adapters", "150,1,1000,7", "1,2,3",
              Device(150, "QBX Sirius USB,USB") + Device(1, "A,B,C") + Device(1000, "Far,COM1") +
                  Device(7, "a,b,c") + Protocol(1, "J1939", "1,150") +
                  Protocol(2, "j1708", "150,1000") + Protocol(3, "CAN:Baud=500 extra", "150"));
  WriteVendor("OTHER.INI", "Other Vendor", "3", "1",
              Device(3, "Box,USB") + Protocol(1, "J1939", "3"));
  CRP1210Client client;
  client.LoadRP1210Vendors();

  ChoiceLists lists(client);
  lists.LoadVendorChoices();
  EXPECT_EQ(Texts(lists.Vendors()),
            (std::vector<std::string>{"VH121032 - QBX Adapters", "OTHER - Other Vendor"}));
  // Sorted as texts ignoring case, a blank before digits; "A,B,C" splits at
  // its last comma.
  EXPECT_EQ(Texts(lists.Devices()),
            (std::vector<std::string>{"  1 - A,B - C", "  7 - a,b - c", "1000 - Far - COM1",
                                      "150 - QBX Sirius USB - USB"}));
  EXPECT_EQ(lists.ImplementationName(), "VH121032");
  EXPECT_EQ(lists.DeviceId(), 1);
  EXPECT_EQ(Texts(lists.Protocols()), std::vector<std::string>{"J1939"});
  EXPECT_EQ(lists.ProtocolString(), "J1939");

  // A device change refills the protocols, sorted; the string is cut at a blank.
  lists.SelectDevice(3);
  EXPECT_EQ(lists.DeviceId(), 150);
  EXPECT_EQ(Texts(lists.Protocols()),
            (std::vector<std::string>{"CAN:Baud=500 extra", "j1708", "J1939"}));
  EXPECT_EQ(lists.ProtocolString(), "CAN:Baud=500");
  lists.SelectProtocol(1);
  EXPECT_EQ(lists.ProtocolString(), "j1708");

  // A four-digit id is listed whole and chosen as itself.
  lists.SelectDevice(2);
  EXPECT_EQ(lists.DeviceId(), 1000);
  EXPECT_EQ(Texts(lists.Protocols()), std::vector<std::string>{"j1708"});

  // A vendor change refills devices and protocols.
  lists.SelectVendor(1);
  EXPECT_EQ(lists.ImplementationName(), "OTHER");
  EXPECT_EQ(Texts(lists.Devices()), std::vector<std::string>{"  3 - Box - USB"});
  EXPECT_EQ(lists.DeviceId(), 3);
  EXPECT_EQ(lists.ProtocolString(), "J1939");
}

TEST(LinkTestChoices, SameTextIgnoringCaseKeepsOneItem) {
  Boxes boxes;
  WriteMainIni("AB,ABC");
  WriteVendor("AB.INI", "X", "1,2", "3,1,2",
              Device(1, "Box,USB") + Device(2, "box,USB") + Protocol(3, "J1939:Channel=2", "1") +
                  Protocol(1, "J1939", "1") + Protocol(2, "j1939", "1"));
  WriteVendor("ABC.INI", "Y", "1", "1", Device(1, "Box,USB") + Protocol(1, "J1939", "1"));
  CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 2);
  ChoiceLists lists(client);
  lists.LoadVendorChoices();
  EXPECT_EQ(Texts(lists.Vendors()), (std::vector<std::string>{"AB - X", "ABC - Y"}));
  EXPECT_EQ(Texts(lists.Devices()),
            (std::vector<std::string>{"  1 - Box - USB", "  2 - box - USB"}));
  // "j1939" is "J1939" ignoring case: one item. "J1939" is an item of its own
  // beside "J1939:Channel=2" listed before it, which begins with its text.
  EXPECT_EQ(Texts(lists.Protocols()), (std::vector<std::string>{"J1939", "J1939:Channel=2"}));
  EXPECT_FALSE(ComboLess("b", "A"));
  EXPECT_TRUE(ComboLess("a", "B"));
  EXPECT_TRUE(BeginsWithIgnoringCase("VH121032 - QBX", "vh121032 - q"));
}

TEST(LinkTestChoices, NoVendorMeansNoChoice) {
  Boxes boxes;
  CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 0);
  ChoiceLists lists(client);
  lists.LoadVendorChoices();
  EXPECT_TRUE(lists.Vendors().empty());
  EXPECT_EQ(lists.ImplementationName(), "");
  EXPECT_EQ(lists.DeviceId(), std::nullopt);
  EXPECT_EQ(lists.ProtocolString(), "");
}

}  // namespace
}  // namespace qbx::linktest
