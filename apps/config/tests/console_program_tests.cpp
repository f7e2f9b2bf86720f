// The companion programs run as processes on a prepared Windows directory;
// the files and the registry store are checked afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "config_test_support.h"
#include "qbx/config/update_firmware_level.h"
#include "qbx/platform/registry.h"

namespace qbx::config {
namespace {

using qbx::testing::ReadFile;
using ::testing::HasSubstr;
using testing::InWindir;
using testing::ProgramRun;
using testing::RunProgram;
using testing::VendorIni;
using testing::Windir;
using testing::WriteWindir;

// Walks through a whole repair: a check that finds a difference, the fix, a check that agrees, and
// a fix that is refused. The steps build on each other, so their order matters.
TEST(ConfigCompanions, IniMenderChecksThenFixesWithTheChosenVendorFirst) {
  // The extra section at the end shows whether the write leaves the rest of the file alone.
  const std::string main =
      "[RP1210Support]\r\nAPIImplementations=VH121032,AB.X,OTHER\r\n[Keep]\r\nA=1\r\n";
  WriteWindir("RP121032.INI", main);
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters"));
  WriteWindir("AB.X.INI", VendorIni("AB Dot X"));

  ProgramRun check = RunProgram("inimender_console", "--check");
  // Status 1 means that the two lines differ, and the file must be unchanged after a check.
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(check.out, "current:  VH121032,AB.X,OTHER\nproposed: VH121032,AB.X\ndiffer\n");
  EXPECT_THAT(check.err, HasSubstr("OTHER.ini] found in main RP1210 INI file"));
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")), main);

  // The vendor is given in lower case but must be written as the file spells it, AB.X.
  const ProgramRun fix = RunProgram("inimender_console", "--fix --first ab.x");
  EXPECT_EQ(fix.status, 0) << fix.err;
  EXPECT_THAT(fix.out, HasSubstr("SUCCESS:  RP1210 INI File ["));
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")),
            "[RP1210Support]\r\nAPIImplementations=AB.X,VH121032\r\n[Keep]\r\nA=1\r\n");
  // The first fix takes backup number 1, which holds the old text.
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI.bak-1")), main);

  check = RunProgram("inimender_console", "--check");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, HasSubstr("agree"));

  // An unknown vendor gives status 2. The missing second backup shows that the program stopped
  // before it touched any file.
  EXPECT_EQ(RunProgram("inimender_console", "--fix --first NOSUCH").status, 2);
  EXPECT_FALSE(testing::Exists(InWindir("RP121032.INI.bak-2")));
}

// Shows the settings, changes both in one run and shows them again, then covers two failures with
// different exit codes.
TEST(ConfigCompanions, QbxOptionsAppliesBothSettingsAsSaveDoes) {
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters", "Baud=250,FAST_TRANSPORT,NO_TIMESTAMP"));
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  // Makes the store's folder; the result is ignored because it may already be there.
  mkdir(store.substr(0, store.rfind('/')).c_str(), 0755);
  qbx::testing::WriteFile(
      store,
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt Group Products\\FirmwareUpdater]\n"
      "\"UpdateFirmware\"=\"1\"\n");

  ProgramRun show = RunProgram("qbxoptions_console", "--show");
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "J1939 Fast Transport Layer: On (Default)\n"
            "Automatic Firmware Update: 1 - On,  Yes/No Prompt for Update (Default)\n");

  const ProgramRun apply =
      RunProgram("qbxoptions_console", "--fast-transport off --firmware-update 3");
  EXPECT_EQ(apply.status, 0) << apply.err;
  EXPECT_THAT(apply.err, HasSubstr("SUCCESS:  Fast Transport Option turned OFF."));
  EXPECT_THAT(apply.err, HasSubstr("SUCCESS:  FirmwareUpdate variable changed."));
  // Just the FAST_TRANSPORT word goes; the words on either side keep their order and a single
  // comma.
  EXPECT_EQ(ReadFile(InWindir("VH121032.INI")), VendorIni("QBX Adapters", "Baud=250,NO_TIMESTAMP"));
  plat::RegKey key;
  ASSERT_EQ(plat::RegOpenKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKeyPath,
                             plat::RegAccess::kRead, &key),
            plat::kErrorSuccess);
  char data[8] = {};
  // Must hold the buffer's size before the query, which replaces it with the length of the data.
  std::uint32_t size = sizeof data;
  ASSERT_EQ(plat::RegQueryValue(key, kUpdateFirmwareValue, nullptr, data, &size),
            plat::kErrorSuccess);
  // Comparing by length proves that a single digit was stored, with no terminator counted.
  EXPECT_EQ(std::string(data, size), "3");

  show = RunProgram("qbxoptions_console", "--show");
  EXPECT_EQ(show.out,
            "J1939 Fast Transport Layer: Off\n"
            "Automatic Firmware Update: 3 - On,  Prompt with Ok. Mandatory Update\n");

  // A change the library would not see fails the run and writes nothing.
  const std::string longParams = std::string(70, 'x');
  // Replaces the INI file with one whose parameters are a single 70-character word, so turning the
  // option on would have to lengthen a value that is already long.
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters", longParams));
  // Status 1 stands for a setting that could not be applied.
  EXPECT_EQ(RunProgram("qbxoptions_console", "--fast-transport on").status, 1);
  EXPECT_EQ(ReadFile(InWindir("VH121032.INI")), VendorIni("QBX Adapters", longParams));

  // Without the store the level cannot be read, and even showing the settings fails, with status 2
  // instead of 1.
  std::remove(store.c_str());
  EXPECT_EQ(RunProgram("qbxoptions_console", "--show").status, 2);
}

}  // namespace
}  // namespace qbx::config
