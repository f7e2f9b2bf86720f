// Discovery of RP1210 implementations from the main RP1210 INI file and the
// vendor INI files in the test's Windows directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/testing/unusable_file.h"
#include "test_support.h"

namespace qbx::rp1210client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RecordedBoxes;
using testing::VendorIni;
using testing::WriteMainIni;
using testing::WriteWindowsFile;

// Each test writes a main INI file and vendor INI files, loads them through CRP1210Client, then
// compares the vendor table, the list texts, the message boxes and the captured stdout with what
// the files should give. The INI files must be in place before the load, since the load is what
// reads them. RecordedBoxes stands between the client and the user, so a case that expects silence
// can prove it by an empty record. Tests that loop over cases make a new recorder and client in
// each pass, so counts start at zero.
std::vector<std::string> BoxTexts(const RecordedBoxes& boxes) {
  std::vector<std::string> texts;
  for (const auto& r : boxes.presenter->Requests()) texts.push_back(r.text);
  return texts;
}

// Copies the names in table order, so a comparison with ElementsAre also checks the order of
// loading.
std::vector<std::string> VendorNames(const CRP1210Client& client) {
  std::vector<std::string> names;
  for (const auto& v : client.Vendors()) names.push_back(v.vendorName);
  return names;
}

// Gives each test its own client and box recorder. Tests that need a fresh pair per case declare
// local ones, and boxes raised after that go to the local recorder they inspect.
class RP1210DiscoveryTest : public ::testing::Test {
 protected:
  // The title comes back as the caption of the boxes the load shows, which one of the tests below
  // compares.
  RP1210DiscoveryTest() { client_.SetProgramTitle("Discovery Test Program"); }

  // Loads with stdout captured; returns the vendor count.
  int Load() {
    ::testing::internal::CaptureStdout();
    // The text printed during the load is kept in stdout_, so a test can look at it after the
    // count. Each call replaces the text of the call before.
    const int n = client_.LoadRP1210Vendors();
    stdout_ = ::testing::internal::GetCapturedStdout();
    return n;
  }

  // Declared before client_, so it is constructed first and destroyed last: the recorder exists
  // for the client's whole life.
  RecordedBoxes boxes_;
  CRP1210Client client_;
  std::string stdout_;
};

// The list has four comma-separated entries, but one is blank and the last is empty. Only the two
// names remain, without their surrounding blanks, and the blank entries raise no box.
TEST_F(RP1210DiscoveryTest, LoadsListedVendorsInOrderThroughStrayBlanksAndCommas) {
  WriteMainIni(" VH121032 , ,XYZ1210,");
  WriteWindowsFile("VH121032.INI", VendorIni("QBX Adapters"));
  WriteWindowsFile("XYZ1210.INI", VendorIni("XYZ Corp"));

  EXPECT_EQ(Load(), 2);
  EXPECT_THAT(VendorNames(client_), ElementsAre("VH121032", "XYZ1210"));
  EXPECT_EQ(boxes_.presenter->Count(), 0u);

  std::string list;
  EXPECT_EQ(client_.GetVendorList(list), 2);
  EXPECT_EQ(list, "VH121032,QBX Adapters|XYZ1210,XYZ Corp");
  // The same string is passed again on purpose: the result must replace the vendor list already in
  // it, not be added to it.
  EXPECT_EQ(client_.GetImplementationNames(list), 2);
  EXPECT_EQ(list, "VH121032|XYZ1210");
}

// Names that begin with an underscore or a hyphen are passed over silently although their files
// exist. A missing file raises a box unless the name marks a virtual implementation. A name with a
// slash, a backslash or a colon is refused with a box of its own.
TEST_F(RP1210DiscoveryTest, SkipsOrRefusesNamesAsTheirKindDemands) {
  struct Case {
    const char* api;
    // The message box expected (empty: none).
    const char* box;
  };
  // The refused names exist as vendor files, so a refusal cannot pass for a
  // missing file.
  std::filesystem::create_directories(testing::WindowsPath("sub"));
  // The listed name sub/EVIL would lead to this existing file if it were joined to the Windows
  // directory unchecked. Zero vendors therefore proves that the name itself was refused.
  WriteWindowsFile("sub/EVIL.INI", VendorIni("Planted"));
  WriteWindowsFile("_HIDDEN.INI", VendorIni("Hidden"));
  WriteWindowsFile("-DASH.INI", VendorIni("Dash"));
  const Case cases[] = {
      {"_HIDDEN", ""},
      {"-DASH", ""},
      {"MyVirtualAdapter", ""},  // missing, but a virtual implementation
      {"MISSING", "does not exist and will be ignored"},
      {"sub/EVIL", "is not a plain file name"},
      {"sub\\EVIL", "is not a plain file name"},
      {"a\\..\\..\\x", "is not a plain file name"},
      {"sub/../sub/EVIL", "is not a plain file name"},
      {"NAME:1", "is not a plain file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.api);
    RecordedBoxes boxes;
    CRP1210Client client;
    client.SetProgramTitle("Discovery Test Program");
    WriteMainIni(c.api);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(client.LoadRP1210Vendors(), 0);
    ::testing::internal::GetCapturedStdout();
    const auto requests = boxes.presenter->Requests();
    // An empty text means the case must end without any box, not that the text of a box goes
    // unchecked.
    if (*c.box == '\0') {
      EXPECT_TRUE(requests.empty());
    } else {
      // Stops the test if the count is wrong, because the next checks read requests[0].
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_THAT(requests[0].text, HasSubstr(c.box));
      EXPECT_EQ(requests[0].caption, "Discovery Test Program");
    }
  }
}

// The exemption for virtual implementations looks at the vendor's name, not at the whole path.
// Here the folder is called "virtual" but the vendor ABSENT is not, so its missing file must still
// be reported.
TEST_F(RP1210DiscoveryTest, VirtInTheFolderDoesNotSilenceAMissingVendor) {
  const std::string virtDir = testing::WindowsPath("virtual");
  std::filesystem::create_directories(virtDir);
  // Points WINDIR at the subfolder, so the main file written there is the one the load reads.
  testing::ScopedEnv windir("WINDIR", virtDir);
  qbx::testing::WriteFile(virtDir + "/RP121032.INI",
                          "[RP1210Support]\nAPIImplementations=ABSENT\n");

  EXPECT_EQ(Load(), 0);
  EXPECT_THAT(BoxTexts(boxes_), ElementsAre(HasSubstr("does not exist")));
}

// Only the final .INI is dropped: AB.X.INI gives AB.X, not AB. The name is also put in upper case,
// so the file vh121032.ini gives VH121032.
TEST_F(RP1210DiscoveryTest, VendorNameKeepsEveryDotButTheExtension) {
  WriteMainIni("AB.X,vh121032");
  WriteWindowsFile("AB.X.INI", VendorIni("Dotted"));
  WriteWindowsFile("vh121032.ini", VendorIni("Lower"));

  ASSERT_EQ(Load(), 2);
  EXPECT_THAT(VendorNames(client_), ElementsAre("AB.X", "VH121032"));
  // Lookup ignores case: "ab.x" finds AB.X. The assertion comes first because the next line
  // dereferences the pointer.
  ASSERT_NE(client_.FindVendor("ab.x"), nullptr);
  EXPECT_EQ(client_.FindVendor("ab.x")->Info(VendorKey::kName), "Dotted");
  std::string list;
  client_.GetImplementationNames(list);
  // The repair program writes this back as the implementation list.
  EXPECT_EQ(list, "AB.X|VH121032");
}

// The name in the list, the file on disk and the main file may each use different case. The table
// holds the name in upper case, while iniPath keeps the spelling found on disk.
TEST_F(RP1210DiscoveryTest, FindsFilesWhateverTheCaseOfTheirNames) {
  struct Case {
    const char* mainFile;
    const char* api;
    const char* vendorFile;
  };
  const Case cases[] = {
      {"RP121032.INI", "VH121032", "vh121032.ini"},
      {"rp121032.ini", "vh121032", "VH121032.INI"},
      {"Rp121032.Ini", "Vh121032", "vH121032.iNi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendorFile);
    // Empties the directory between cases. Otherwise a main or vendor file left by the case
    // before, differing only in case, could be the one found.
    std::filesystem::remove_all(qbx::testing::TestWindowsDirectory());
    std::filesystem::create_directories(qbx::testing::TestWindowsDirectory());
    WriteMainIni(c.api, c.mainFile);
    WriteWindowsFile(c.vendorFile, VendorIni("Any Case"));
    CRP1210Client client;
    ASSERT_EQ(client.LoadRP1210Vendors(), 1);
    EXPECT_EQ(client.Vendors()[0].vendorName, "VH121032");
    EXPECT_EQ(std::filesystem::path(client.Vendors()[0].iniPath).filename(), c.vendorFile);
  }
  EXPECT_EQ(boxes_.presenter->Count(), 0u);
}

// A main file that does not exist and one that holds no list give different texts. An empty value
// and an absent section are reported alike.
TEST_F(RP1210DiscoveryTest, MissingMainFileOrImplementationListEndsWithOneBox) {
  EXPECT_EQ(Load(), 0);
  EXPECT_THAT(BoxTexts(boxes_), ElementsAre(HasSubstr("Main RP1210 file")));

  for (const char* content : {"[RP1210Support]\nAPIImplementations=\n", "[Other]\nA=1\n"}) {
    // Takes the boxes of this pass only; the fixture's recorder already holds the one from the
    // missing main file.
    RecordedBoxes boxes;
    WriteWindowsFile("RP121032.INI", content);
    CRP1210Client client;
    EXPECT_EQ(client.LoadRP1210Vendors(), 0);
    EXPECT_THAT(BoxTexts(boxes), ElementsAre(HasSubstr("unable to read [RP1210Support]")));
  }
}

TEST_F(RP1210DiscoveryTest, MainFileThatCannotBeReadEndsWithOneBox) {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "RP121032.INI");
  // The vendor file is good, so a result of zero can only come from the main file.
  WriteWindowsFile("VH121032.INI", VendorIni("VH121032"));
  for (const auto& c : qbx::testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    RecordedBoxes boxes;
    // Clears the path for the next unusable file. In the first pass there is nothing to remove,
    // and the result is ignored.
    std::remove(path.c_str());
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, path,
                                               "[RP1210Support]\nAPIImplementations=VH121032\n"));
    // Starts at a value the load does not return here, so a load that did not finish cannot pass
    // for one that found no vendors.
    int vendors = -1;
    // The time limit is there for files on which a read could block: the case then fails with a
    // message naming the limit.
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path, [&] {
      CRP1210Client client;
      vendors = client.LoadRP1210Vendors();
    })) << "the load took more than 20 s";
    EXPECT_EQ(vendors, 0);
    EXPECT_THAT(BoxTexts(boxes), ElementsAre(HasSubstr("unable to read [RP1210Support]")));
  }
}

// Duplicates are not merged, even when they differ in case: both entries appear in the table and
// in the list of names. The lookup is compared by address, because the two records have equal
// names.
TEST_F(RP1210DiscoveryTest, NameListedTwiceLoadsTwiceAndLookupsFindTheFirst) {
  WriteMainIni("VH121032,vh121032");
  WriteWindowsFile("VH121032.INI", VendorIni("QBX"));

  EXPECT_EQ(Load(), 2);
  EXPECT_EQ(client_.FindVendor("VH121032"), &client_.Vendors()[0]);
  std::string list;
  client_.GetImplementationNames(list);
  EXPECT_EQ(list, "VH121032|VH121032");
}

TEST_F(RP1210DiscoveryTest, VendorsPastTheLimitAreSkippedWithOneLine) {
  std::string api;
  // Makes 51 names, V100 to V150, one more than the limit. With their commas they take 255
  // characters, well below the 499 that are read, so only the vendor limit can cut the list.
  for (int i = 0; i <= 50; ++i) {
    const std::string name = "V" + std::to_string(100 + i);
    api += name + ",";
    WriteWindowsFile(name + ".INI", VendorIni(name));
  }
  WriteMainIni(api);

  EXPECT_EQ(Load(), 50);
  EXPECT_EQ(client_.Vendors().back().vendorName, "V149");
  EXPECT_THAT(stdout_, HasSubstr("more than 50"));
  // A single newline shows that the skipped rest is reported once and that nothing else was
  // printed.
  EXPECT_EQ(std::count(stdout_.begin(), stdout_.end(), '\n'), 1);
}

// Where discovery stopped in the list: the names it examined (loaded or
// passed over) and whether that was all of them. At the vendor limit the rest
// waits unexamined; a value longer than the 499 characters read leaves the
// name cut there unexamined too, even when a file of the cut name exists.
TEST_F(RP1210DiscoveryTest, ScanSaysHowFarTheListWasExamined) {
  // 19 characters each, 20 with a comma: 25 names make 499 characters.
  auto longName = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "LONGVENDORNAME_%04d", i);
    return std::string(name);
  };
  struct Case {
    const char* what;
    std::vector<std::string> names;  // listed in this order
    std::size_t loaded;
    std::size_t examined;
    bool complete;
  };
  std::vector<std::string> fiftyOne;
  for (int i = 0; i < 51; ++i) fiftyOne.push_back("V" + std::to_string(100 + i));
  std::vector<std::string> fiftyOneAndGone = fiftyOne;
  // Gives V100,V101,GONE,V102 and so on. The fiftieth vendor loaded is then the fifty-first name
  // examined, which shows that the limit counts loaded vendors and not names.
  fiftyOneAndGone.insert(fiftyOneAndGone.begin() + 2, "GONE");
  std::vector<std::string> long25, long26, cut;
  for (int i = 1; i <= 25; ++i) long25.push_back(longName(i));
  long26 = long25;
  long26.push_back(longName(26));
  cut = long26;
  // "X," takes two characters and the first 24 long names with their commas take 480, which leaves
  // 17 of the 499 for the 25th. Its cut form is LONGVENDORNAME_00, and X plus 24 whole names make
  // the 25 loaded.
  cut.insert(cut.begin(), "X");  // the 499 characters end inside the 25th long name
  const std::vector<Case> cases = {
      {"short list", {"V100", "GONE", "_SKIPPED", "V101"}, 2, 4, true},
      {"vendor limit", fiftyOne, 50, 50, false},
      {"vendor limit after a missing one", fiftyOneAndGone, 50, 51, false},
      {"exactly 499 characters", long25, 25, 25, true},
      {"a comma after 499 characters", long26, 25, 25, false},
      {"a name cut at 499 characters", cut, 25, 25, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string api;
    for (const std::string& name : c.names) {
      api += (api.empty() ? "" : ",") + name;
      // GONE is the one name left without a file. _SKIPPED does get one, so it is passed over for
      // its first character, yet still counts as examined.
      if (name != "GONE") WriteWindowsFile(name + ".INI", VendorIni(name));
    }
    // What a read that stops at 499 characters would find.
    WriteWindowsFile(longName(25).substr(0, 17) + ".INI", VendorIni("cut"));
    WriteMainIni(api);
    RecordedBoxes boxes;
    CRP1210Client client;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(client.LoadRP1210Vendors(), static_cast<int>(c.loaded));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(client.Scan().examinedNames, c.examined);
    EXPECT_EQ(client.Scan().complete, c.complete);
    for (const auto& vendor : client.Vendors()) {
      // If the cut name had been looked up, its file would load under the name "cut" and be caught
      // here.
      EXPECT_NE(vendor.Info(VendorKey::kName).value_or(""), "cut") << vendor.vendorName;
    }
  }
}

// Blanks, tabs and empty entries vanish silently. An illegal character is dropped with a box but
// the rest of its entry stays, so A2 becomes 2. The decimal in the box is that of a signed char:
// 0xE9 is 233, shown as 233 - 256 = -23.
TEST_F(RP1210DiscoveryTest, DevicesValueIsCleanedToIds) {
  struct Case {
    std::string devices;
    std::vector<int> ids;
    std::vector<std::string> boxes;
  };
  const std::vector<Case> cases = {
      {"1,,2,", {1, 2}, {}},
      {"1,A2", {1, 2}, {"Illegal character found in Devices string [A], decimal=[65].  Ignoring"}},
      {" 1 ,\t150", {1, 150}, {}},
      {"1,\xE9",
       {1},
       {"Illegal character found in Devices string [\xE9], decimal=[-23].  Ignoring"}},
      // Out of the 16-bit range: reported on stdout, skipped.
      {"1,40000", {1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    RecordedBoxes boxes;
    WriteMainIni("VH121032");
    WriteWindowsFile("VH121032.INI", VendorIni("QBX", c.devices, "1",
                                               "[DeviceInformation2]\nDeviceDescription=Two\n"
                                               "DeviceName=Two\n"));
    CRP1210Client client;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(client.LoadRP1210Vendors(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<int> ids;
    for (const auto& d : client.Vendors()[0].devices) ids.push_back(d.deviceId);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(BoxTexts(boxes), c.boxes);
    // 40000 lies above 32767, the largest 16-bit signed value. It raises no box, so the printed
    // text is the only trace of the dropped entry.
    if (c.devices.find("40000") != std::string::npos) {
      EXPECT_THAT(out, HasSubstr("INI Error"));
      EXPECT_THAT(out, HasSubstr("[40000]"));
    }
  }
}

TEST_F(RP1210DiscoveryTest, ValuesCountUpTo499Characters) {
  // 260 single-digit entries are 519 characters: the value read stops at 499,
  // which holds exactly 250 entries.
  std::string devices;
  for (int i = 0; i < 260; ++i) devices += i == 0 ? "7" : ",7";
  WriteMainIni("VH121032");
  WriteWindowsFile("VH121032.INI", VendorIni("QBX", devices, "1",
                                             "[DeviceInformation7]\nDeviceDescription=Seven\n"
                                             "DeviceName=Seven\n"));
  ASSERT_EQ(Load(), 1);
  // All entries are the same ID, so the count also shows that repeated devices are kept.
  EXPECT_EQ(client_.Vendors()[0].devices.size(), 250u);
  // The stored value is the text as read: 250 digits and 249 commas make 499.
  EXPECT_EQ(client_.Vendors()[0].Info(VendorKey::kDevices)->size(), 499u);
}

// Only the last comma separates the connection, so A,B,C gives "A,B" and "C". The blank after the
// comma is kept, as in " USB". Without a comma the connection is "Auto"; without the line both
// values stay unset, but the device is still recorded.
TEST_F(RP1210DiscoveryTest, DeviceDescriptionSplitsAtItsLastComma) {
  struct Case {
    const char* line;  // the DeviceDescription line, or "" for none
    std::optional<std::string> description;
    std::optional<std::string> connection;
  };
  const Case cases[] = {
      {"DeviceDescription=QBX Sirius, USB\n", "QBX Sirius", " USB"},
      {"DeviceDescription=QBX Sirius\n", "QBX Sirius", "Auto"},
      {"DeviceDescription=A,B,C\n", "A,B", "C"},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteMainIni("VH121032");
    WriteWindowsFile(
        "VH121032.INI",
        VendorIni("QBX", "5", "1",
                  std::string("[DeviceInformation5]\n") + c.line + "DeviceName=D\n", false));
    CRP1210Client client;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(client.LoadRP1210Vendors(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const RP1210DeviceRecord& d = client.Vendors()[0].devices.at(0);
    EXPECT_EQ(d.description, c.description);
    EXPECT_EQ(d.connection, c.connection);
    // The two sides must agree: the message is printed exactly when the description is missing.
    EXPECT_EQ(out.find("DeviceDescription\" not found") != std::string::npos, !c.description);
  }
}

TEST_F(RP1210DiscoveryTest, ListsDevicesAndProtocolsOfAVendor) {
  WriteMainIni("VH121032");
  WriteWindowsFile(
      "VH121032.INI",
      VendorIni("QBX", "1,150,15", "1,2,3",
                "[DeviceInformation15]\nDeviceDescription=Fifteen\nDeviceName=F\n"
                "[ProtocolInformation3]\nProtocolDescription=No devices\nProtocolString=CAN\n"));
  ASSERT_EQ(Load(), 1);

  std::string list;
  EXPECT_EQ(client_.GetDeviceList("vh121032", list), 3);
  // IDs are padded to three places with blanks. The first entry has two commas because its
  // description and connection are joined again, with the blank kept from the INI file.
  EXPECT_EQ(list, "  1,QBX Sirius, USB|150,QBX Rigel,Auto| 15,Fifteen,Auto");
  // An unknown vendor gives zero and also clears the string, which still held the list from the
  // call above.
  EXPECT_EQ(client_.GetDeviceList("NOSUCH", list), 0);
  EXPECT_EQ(list, "");

  struct Case {
    long device;
    int count;
    const char* list;
  };
  // Protocol 1 lists devices "1,150": device 15 must not match "150" or "1".
  // Protocol 3 has no Devices value and is never listed.
  const Case cases[] = {{1, 1, "J1939"}, {150, 2, "J1939|J1708"}, {15, 0, ""}, {99, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    EXPECT_EQ(client_.GetProtocolList("VH121032", c.device, list), c.count);
    EXPECT_EQ(list, c.list);
  }
}

TEST_F(RP1210DiscoveryTest, VendorWithoutDevicesOrProtocolsIsDroppedAndTheNextTakesItsPlace) {
  // The three unusable vendors come before GOOD, so GOOD must take the first place in the table
  // and no gap may remain.
  WriteMainIni("NODEV,NOPROT,EMPTYDEV,GOOD");
  WriteWindowsFile("NODEV.INI", "[VendorInformation]\nName=No devices\nProtocols=1\n");
  WriteWindowsFile("NOPROT.INI", "[VendorInformation]\nName=No protocols\nDevices=1\n");
  // Cleaned to nothing: dropped without a box.
  WriteWindowsFile("EMPTYDEV.INI", "[VendorInformation]\nName=E\nDevices= , ,\nProtocols=1\n");
  WriteWindowsFile("GOOD.INI", VendorIni("Good"));

  EXPECT_EQ(Load(), 1);
  EXPECT_THAT(VendorNames(client_), ElementsAre("GOOD"));
  EXPECT_THAT(BoxTexts(boxes_),
              ElementsAre(HasSubstr("Parameter \"Devices\" not found.  Vendor will be ignored"),
                          HasSubstr("Parameter \"Protocols\" not found.  Vendor will be ignored")));
  EXPECT_THAT(stdout_, HasSubstr("\"Devices\" not found"));
  EXPECT_THAT(stdout_, HasSubstr("\"Protocols\" not found"));
}

TEST_F(RP1210DiscoveryTest, SecondLoadStartsFromAnEmptyTable) {
  WriteMainIni("VH121032");
  WriteWindowsFile("VH121032.INI", VendorIni("QBX"));
  ASSERT_EQ(Load(), 1);
  // VH121032.INI is still on disk but no longer listed, so finding only XYZ1210 shows that the
  // table was rebuilt and not extended.
  WriteMainIni("XYZ1210");
  WriteWindowsFile("XYZ1210.INI", VendorIni("XYZ"));
  EXPECT_EQ(Load(), 1);
  EXPECT_THAT(VendorNames(client_), ElementsAre("XYZ1210"));
}

}  // namespace
}  // namespace qbx::rp1210client
