// The INI repair program's logic on real files in the test's Windows
// directory: backup numbering, the backup-then-write order, the vendor move,
// the silent vendor INI repair judged by the RP1210 library's own reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "protocol_params.h"
#include "qbx/config/backup_namer.h"
#include "qbx/config/ini_mender_model.h"
#include "qbx/config/ini_mender_service.h"
#include "qbx/config/vendor_ini_legacy_fix.h"
#include "qbx/platform/ini.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::config {
namespace {

using qbx::testing::ReadFile;
using qbx::testing::WriteFile;
using testing::Boxes;
using ::testing::ElementsAre;
using testing::Exists;
using ::testing::HasSubstr;
using testing::HookAction;
using testing::InWindir;
using testing::ScopedReplaceHook;
using ::testing::StartsWith;
using testing::VendorIni;
using testing::Windir;
using testing::WriteWindir;

// Runs the INI repair on files written into a Windows directory and reads them back to judge the
// result. The first tests call the service and the text functions directly. The later ones drive
// the model, where Start finds the vendors and proposes a line, OnVendorChanged reorders that line
// and OnMakeChanges saves it, in that order. The files on disk are the state these steps share, so
// a test writes them before it calls Start. The message boxes shown along the way are recorded and
// compared too.
const std::string kMainText = "[RP1210Support]\r\nAPIImplementations=VH121032\r\n";

// Sorted because directory_iterator gives no fixed order and callers compare whole lists. The sort
// goes by byte value, so upper-case names come before lower-case ones.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each row is a Windows directory of its own holding the main file and the
// entries listed; "Make Changes" then either backs up to the expected name
// and writes, or fails the backup and leaves everything as it was.
TEST(IniMenderBackup, NumbersTheBackupAfterTheHighestFound) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> directories;
    const char* expected;  // nullptr: the backup fails
  };
  // The new number is one above the highest found, so 1, 2 and 7 give 8 and gaps are not filled.
  // The match ignores case and accepts a blank before the digits, while the new name is in upper
  // case. "bak-old" reads as number 0, so 1 follows it. The limit is 2147483647, the largest
  // signed 32-bit value: a file at 2147483646 leaves one number to use, and a file at the limit or
  // above it makes the backup fail instead of wrapping.
  const Case cases[] = {
      {{}, {}, "RP121032.INI.bak-1"},
      {{"RP121032.INI.bak-1", "RP121032.INI.bak-2", "RP121032.INI.bak-7"},
       {},
       "RP121032.INI.bak-8"},
      {{"RP121032.INI.bak-old"}, {}, "RP121032.INI.bak-1"},
      {{"rp121032.ini.bak-3"}, {}, "RP121032.INI.bak-4"},
      {{"RP121032.INI.bak- 4"}, {}, "RP121032.INI.bak-5"},
      {{"RP121032.INI.bak-1", "RP121032.INI.old-9", "other.bak-9"}, {}, "RP121032.INI.bak-2"},
      // A matching directory counts as a match but brings no number.
      {{}, {"RP121032.INI.bak-9"}, "RP121032.INI.bak-0"},
      {{"RP121032.INI.bak-2147483646"}, {}, "RP121032.INI.bak-2147483647"},
      {{"RP121032.INI.bak-2147483647"}, {}, nullptr},
      {{"RP121032.INI.bak-99999999999"}, {}, nullptr},
      {{"RP121032.INI.bak-99999999999999999999999"}, {}, nullptr},
  };
  int row = 0;
  for (const Case& c : cases) {
    // A directory for each row keeps the backups of one row from being counted in the next.
    const std::string dir = Windir() + "/row" + std::to_string(row++);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/rp121032.ini", kMainText);
    for (const auto& f : c.files) WriteFile(dir + "/" + f, "old backup\n");
    for (const auto& d : c.directories) ASSERT_EQ(mkdir((dir + "/" + d).c_str(), 0755), 0);
    // Taken before the call so that a failing row can show that no file was added or removed.
    const std::vector<std::string> before = Entries(dir);

    // The argument is the new value of APIImplementations alone; the service puts it into the
    // existing file text.
    const MakeChangesResult result = IniMenderService(dir).MakeChanges("VH121032,NEW");
    SCOPED_TRACE(c.files.empty() ? "(no files)" : c.files.back());
    if (c.expected != nullptr) {
      EXPECT_EQ(result.outcome, MakeChangesResult::Outcome::kSucceeded) << result.text;
      EXPECT_EQ(result.backupPath, dir + "/" + c.expected);
      // The backup must hold the old text while the main file holds the new one, so a copy made
      // after the write would fail here.
      EXPECT_EQ(ReadFile(dir + "/" + c.expected), kMainText);
      EXPECT_EQ(ReadFile(dir + "/rp121032.ini"),
                "[RP1210Support]\r\nAPIImplementations=VH121032,NEW\r\n");
    } else {
      EXPECT_EQ(result.outcome, MakeChangesResult::Outcome::kBackupFailed);
      // The message is checked in two pieces that leave out the target file name, because a
      // failing row has no expected name.
      EXPECT_THAT(result.text, StartsWith("Backup Failed:  Unable to back up RP1210 INI File [" +
                                          dir + "/rp121032.ini] to file name ["));
      EXPECT_THAT(result.text, HasSubstr("].  Changes have not be made."));
      EXPECT_EQ(Entries(dir), before);
      EXPECT_EQ(ReadFile(dir + "/rp121032.ini"), kMainText);
    }
  }
}

// The second argument is the highest number so far, and the result is the first number after a
// dash that exceeds it, or nothing. In "bak-3-9", 3 beats 2 and is taken, but against 3 the scan
// goes on to the next dash and finds 9. Text that is no number reads as 0, which beats -1 but not
// 0. Twenty digits do not fit 64 bits and give INT64_MAX, so such a name still counts as the
// highest.
TEST(IniMenderBackup, TheScanTakesTheFirstDashWhoseNumberIsHigher) {
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak-old", -1), 0);
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak-old", 0), std::nullopt);
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak--5", -1), 5);  // "-5" is not higher; "5" is
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak-3-9", 2), 3);
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak-3-9", 3), 9);
  EXPECT_EQ(BackupNumberOf("RP121032.INI.bak-99999999999999999999", 0), INT64_MAX);
}

TEST(IniMenderBackup, ABackupThatAppearsBeforeTheCopyIsNeverOverwritten) {
  WriteWindir("RP121032.INI", kMainText);
  WriteWindir("RP121032.INI.bak-4", "fourth\n");
  const std::string target = InWindir("RP121032.INI.bak-5");
  // The hook must name the exact path the service will pick. The file bak-4 is the highest
  // present, so that path ends in bak-5.
  ScopedReplaceHook hook(target, HookAction::kCreateFirst);

  const MakeChangesResult result = IniMenderService(Windir()).MakeChanges("CHANGED");

  // One call shows that the service met the taken name once and gave up, without trying bak-6.
  EXPECT_EQ(hook.Calls(), 1);
  EXPECT_EQ(result.outcome, MakeChangesResult::Outcome::kBackupFailed);
  EXPECT_EQ(result.text, "Backup Failed:  Unable to back up RP1210 INI File [" +
                             InWindir("RP121032.INI") + "] to file name [" + target +
                             "].  Changes have not be made.");
  // This is the text of the file that turned up in between; the main file was not copied over it,
  // nor was it changed itself.
  EXPECT_EQ(ReadFile(target), "made by someone else\n");
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")), kMainText);
}

TEST(IniMenderBackup, ARefusedWriteKeepsTheBackupAndTheOldFile) {
  WriteWindir("RP121032.INI", kMainText);
  // Only the write of the main file is refused. The backup goes to another path, so it succeeds
  // first and the two outcomes can be told apart.
  ScopedReplaceHook hook(InWindir("RP121032.INI"), HookAction::kRefuse);

  const MakeChangesResult result = IniMenderService(Windir()).MakeChanges("CHANGED");

  EXPECT_EQ(result.outcome, MakeChangesResult::Outcome::kWriteFailed);
  EXPECT_EQ(result.text, "FAILURE:  RP1210 INI File [" + InWindir("RP121032.INI") +
                             "] backed up to [" + InWindir("RP121032.INI.bak-1") +
                             "], but INI file could not be written.");
  // After a refused write the old text exists twice, so nothing is lost and the user can try
  // again.
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI.bak-1")), kMainText);
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")), kMainText);
}

TEST(IniMenderMoveVendorFirst, ChosenFirstRestInOrderNamesKeptWhole) {
  struct Case {
    const char* chosen;
    const char* list;
    const char* expected;
  };
  // Entries are compared whole, so ABC does not match the start of ABCD, and the dot in AB.X is an
  // ordinary character that ABX does not match. In the row "A,B,A" the first A is taken out and
  // put in front of the remaining "B,A", which gives "A,B,A" again. In the last row the slash and
  // the blank are dropped, so "B/C" and "D E" become BC and DE.
  const Case cases[] = {
      {"C", "A,B,C", "C,A,B"},
      {"A", "A,B,C", "A,B,C"},
      {"B", "A,B,C", "B,A,C"},
      {"ABC", "ABCD,ABC", "ABC,ABCD"},
      {"CD", "AB.X,CD", "CD,AB.X"},
      {"AB.X", "CD,AB.X", "AB.X,CD"},
      {"A-1", "B_2,A-1", "A-1,B_2"},
      // Not an entry: it goes first, the list stays.
      {"ABX", "AB.X,CD", "ABX,AB.X,CD"},
      {"A", "", "A"},
      {"A", "A", "A"},
      // Only its own entry goes; a second copy stays where it was.
      {"A", "A,B,A", "A,B,A"},
      // Characters no name may hold are dropped from the rest.
      {"A", "B/C,A,D E", "A,BC,DE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveVendorFirst(c.chosen, c.list), c.expected) << c.chosen << " in " << c.list;
  }
}

// The J1939 data link the RP1210 library would hand the adapter for a value,
// for the combinations that change it.
struct LinkSetup {
  // The return code of BuildProtocolSetup; the tests expect 0 for a value that was accepted.
  short status;
  rp1210::ProtocolSetup setup;
};
// Gives four results in a fixed order: packetizing off with level 3, off with 4, on with 3, on
// with 4. Two lists can therefore be compared index by index. A failed setup is kept with its
// status rather than skipped, so the positions do not shift.
std::vector<LinkSetup> DataLinks(const std::string& params) {
  std::vector<LinkSetup> out;
  for (const bool appPacketizes : {false, true}) {
    for (const int level : {3, 4}) {
      // Zeroed so that fields the library leaves untouched compare equal between two runs.
      LinkSetup s{};
      s.status = rp1210::BuildProtocolSetup("J1939", params, appPacketizes, false, level, s.setup);
      out.push_back(s);
    }
  }
  return out;
}

TEST(IniMenderVendorIniFix, RewritesOnlyThePairAndTheAdapterSeesTheSameDataLink) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;  // nothing: left alone
  };
  // The pair 0x41,0x58 becomes Baud=250 in the place where the pair stood, and other baud words
  // are removed. So "Baud=500,0x41,0x58,FAST_TRANSPORT" gives "Baud=250,FAST_TRANSPORT": the pair
  // had already overruled 500, and keeping that word would change the speed. The two words must
  // stand in this order and be complete, so 0x5800 is no match.
  const Case cases[] = {
      {"0x41,0x58", "Baud=250"},
      {"0x41,0x58,FAST_TRANSPORT", "Baud=250,FAST_TRANSPORT"},
      {"0x41,0x58,Channel=2", "Baud=250,Channel=2"},
      {"Channel=3,0x41,0x58,NO_TIMESTAMP", "Channel=3,Baud=250,NO_TIMESTAMP"},
      // The overrides were in force over the baud word.
      {"Baud=500,0x41,0x58,FAST_TRANSPORT", "Baud=250,FAST_TRANSPORT"},
      {"FAST_TRANSPORT,0x41,0x58,Baud=125,Channel=4", "FAST_TRANSPORT,Baud=250,Channel=4"},
      {"Baud=500", std::nullopt},
      {"", std::nullopt},
      // Further overrides: a baud word beside them would change their meaning.
      {"0x41,0x58,0x03", std::nullopt},
      {"0x41,0x58,0x80,Channel=2", std::nullopt},
      // Not that pair as words.
      {"0x41,0x5800", std::nullopt},
      {"0x58,0x41", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto rewritten = LegacyBaudRewrite(c.value);
    EXPECT_EQ(rewritten, c.expected);
    // Rows that are left alone have no second value to compare, so they end here.
    if (!rewritten) continue;
    const std::vector<LinkSetup> before = DataLinks(c.value);
    const std::vector<LinkSetup> after = DataLinks(*rewritten);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // The old value must be accepted in the first place, or equal results would only show that
      // both failed alike.
      ASSERT_EQ(before[i].status, 0);
      EXPECT_EQ(after[i].status, 0);
      EXPECT_EQ(after[i].setup.kind, before[i].setup.kind);
      EXPECT_EQ(after[i].setup.linkCode, before[i].setup.linkCode);
      EXPECT_EQ(after[i].setup.params, before[i].setup.params);
      EXPECT_EQ(after[i].setup.noTimestamp, before[i].setup.noTimestamp);
      EXPECT_EQ(after[i].setup.fastTransport, before[i].setup.fastTransport);
    }
    // Every word but the pair and the baud words survives, in order.
    std::string kept;
    for (std::string_view word : rp1210client::SplitList(c.value, ',')) {
      // On the old side any word with "Baud=" in it is dropped, whatever its speed, because the
      // rewrite replaces them all.
      if (word == "0x41" || word == "0x58" || word.find("Baud=") != std::string_view::npos) {
        continue;
      }
      if (!kept.empty()) kept += ',';
      kept += word;
    }
    std::string keptAfter;
    for (std::string_view word : rp1210client::SplitList(*rewritten, ',')) {
      // On the new side only the exact word Baud=250 is dropped. A leftover Baud=500 would stay in
      // the list and make the comparison fail.
      if (word == "Baud=250") continue;
      if (!keptAfter.empty()) keptAfter += ',';
      keptAfter += word;
    }
    EXPECT_EQ(keptAfter, kept);
  }
}

TEST(IniMenderVendorIniFix, EditsTheOneValueOfTheFileAsItIsNamedOnDisk) {
  // The pair stands in two sections, but only the one in ProtocolInformation100 may change. The
  // comment line, the other sections and the keys around the value show that the rest of the file
  // is kept.
  const std::string text =
      "; vendor file\r\n[VendorInformation]\r\nName=QBX\r\n"
      "[ProtocolInformation1]\r\nProtocolParams=0x41,0x58\r\n"
      "[ProtocolInformation100]\r\nProtocolString=J1939\r\nProtocolParams=0x41,0x58,Channel=2\r\n"
      "Devices=1\r\n";
  WriteWindir("VH121032.INI", text);
  EXPECT_TRUE(RepairVendorIniLegacyParams(Windir()));
  std::string expected = text;
  // The 19 characters are the length of "0x41,0x58,Channel=2". Searching for the pair together
  // with Channel=2 skips the pair in ProtocolInformation1, which is followed by a line end.
  expected.replace(expected.find("0x41,0x58,Channel=2"), 19, "Baud=250,Channel=2");
  EXPECT_EQ(qbx::testing::ReadFile(InWindir("VH121032.INI")), expected);
  // Done once: the value no longer holds the pair.
  EXPECT_FALSE(RepairVendorIniLegacyParams(Windir()));
}

// Lists longer than discovery examines: past its 50 vendors, and past the 499
// characters it reads (this one is longer than the 999 the program shows). The
// repair mends the part discovery examined (GONE has no vendor INI) and keeps
// the rest of the line as it was, whatever vendor goes first: every name with
// a vendor INI stays in the file.
TEST(IniMenderLongLists, NamesDiscoveryDidNotExamineStayInTheFile) {
  struct Case {
    const char* what;
    std::string examined;  // the part discovery reads, up to a comma
    std::string rest;      // the part it does not examine
  };
  std::string sixty;
  // Adds V103 to V150. With V101 and V102 from the case below that makes 50 vendors that have an
  // INI file; GONE has none and does not use up a place.
  for (int i = 3; i <= 50; ++i) sixty += ",V" + std::to_string(100 + i);
  // The blanks around V151 are deliberate test data: the part that is not examined must come back
  // character for character, not tidied.
  std::string sixtyRest = " V151 ";
  for (int i = 52; i <= 60; ++i) sixtyRest += ",V" + std::to_string(100 + i);
  sixtyRest += ",LATEGONE";
  // 19 characters each; the 499 characters end inside LONGVENDORNAME_0025.
  std::string longNames, longRest;
  // The examined part is "VH121032,GONE," with 14 characters, then 24 names of 19 with 23 commas,
  // 479 in all, so 493. The next comma and five more characters reach 499, which cuts name 25.
  // That name therefore belongs to the rest. The whole line has 14 + 55 * 19 + 54 = 1,113
  // characters.
  for (int i = 1; i <= 55; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "LONGVENDORNAME_%04d", i);
    std::string& part = i <= 24 ? longNames : longRest;
    // The comma goes between names of the same part only; the one that joins the two parts is
    // added where the original line is built.
    part += (part.empty() ? "" : ",") + std::string(name);
  }
  const Case cases[] = {
      {"sixty vendors", "V101,V102,GONE" + sixty, sixtyRest},
      {"1,113 characters", "VH121032,GONE," + longNames, longRest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original = c.examined + "," + c.rest;
    std::vector<std::string> loadable;
    for (std::string_view entry : rp1210client::SplitList(original, ',')) {
      std::string name(entry);
      rp1210client::TrimWhiteSpace(name);
      // Matches LATEGONE as well as GONE, so neither gets a vendor INI nor a place in the list of
      // names that must survive.
      if (name.find("GONE") != std::string::npos) continue;
      loadable.push_back(name);
      WriteWindir(name + ".INI", VendorIni(name));
    }
    WriteWindir("RP121032.INI", "[RP1210Support]\r\nAPIImplementations=" + original + "\r\n");
    // Has to exist before Start, which reports the missing vendor INI of GONE in a message box.
    Boxes boxes;
    IniMenderModel model(Windir());
    ASSERT_EQ(model.Start(), IniMenderModel::StartStatus::kReady);
    EXPECT_EQ(model.CurrentLine(), original);
    // Entry 1 is the second vendor found, V102 or LONGVENDORNAME_0001. GONE is not among the
    // entries, so the index agrees with loadable[1].
    model.OnVendorChanged(1);
    ASSERT_EQ(model.OnMakeChanges().outcome, MakeChangesResult::Outcome::kSucceeded);

    // Well above the 1,113 characters of the longest line, so this read cannot cut the value and
    // hide a lost name.
    char buffer[4096];
    const std::uint32_t n =
        plat::GetPrivateProfileString("RP1210Support", "APIImplementations", "", buffer,
                                      sizeof buffer, InWindir("RP121032.INI").c_str());
    const std::string written(buffer, n);
    std::vector<std::string> entries;
    for (std::string_view entry : rp1210client::SplitList(written, ',')) {
      std::string name(entry);
      entries.push_back(rp1210client::TrimWhiteSpace(name));
    }
    for (const std::string& name : loadable) {
      // A count of exactly one catches both a name that was lost and a name written twice, once
      // from each part.
      EXPECT_EQ(std::count(entries.begin(), entries.end(), name), 1) << name;
    }
    // Whole entries are compared, so LATEGONE does not count here. It stays in the file because it
    // stands in the part that was not examined.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "GONE"), 0);
    EXPECT_EQ(entries.front(), loadable[1]) << "the vendor chosen first";
    EXPECT_TRUE(written.ends_with("," + c.rest)) << written;
  }
}

// The whole program without its window on a main file spelled in lower case.
class IniMenderModelTest : public ::testing::Test {
 protected:
  // Two vendors have an INI file; the names OTHER and MISSING used by the tests have none. The
  // VH121032 file also holds the old pair, so Start has something to repair.
  void SetUp() override {
    WriteWindir("VH121032.INI", VendorIni("QBX Adapters", "0x41,0x58,FAST_TRANSPORT"));
    WriteWindir("AB.X.INI", VendorIni("AB Dot X"));
  }
  // Declared before the model so that it exists for as long as the model does. Both are built
  // before SetUp and the test body write the files, so the tests rely on Start to read them.
  Boxes boxes_;
  IniMenderModel model_{Windir()};
};

TEST_F(IniMenderModelTest, RepairsTheLowerCaseMainFileInPlace) {
  const std::string original =
      "; Installed by the adapter software\r\n[RP1210Support]\r\n"
      "APIImplementations=ab.x, VH121032,OTHER\r\n\r\n[OtherSection]\r\nKey=Value\r\n";
  WriteWindir("rp121032.ini", original);

  ASSERT_EQ(model_.Start(), IniMenderModel::StartStatus::kReady);
  // Start has already rewritten the vendor INI here, without a box and before any button is used.
  EXPECT_EQ(qbx::testing::ReadFile(InWindir("VH121032.INI")),
            VendorIni("QBX Adapters", "Baud=250,FAST_TRANSPORT"));
  EXPECT_THAT(model_.VendorEntries(), ElementsAre("AB.X - AB Dot X", "VH121032 - QBX Adapters"));
  EXPECT_EQ(model_.ChosenVendor(), "AB.X");
  EXPECT_EQ(model_.CurrentLine(), "ab.x, VH121032,OTHER");
  // The proposal has upper-case names, no blanks and no OTHER, since that vendor has no INI file.
  EXPECT_EQ(model_.ProposedLine(), "AB.X,VH121032");
  // The flag goes with the change in length, here from 20 characters to 13; a later test shows
  // that equal lengths raise no flag.
  EXPECT_TRUE(model_.ProblemFlag());
  EXPECT_EQ(model_.CurrentText(), "[RP1210Support]\r\nAPIImplementations=ab.x, VH121032,OTHER");

  model_.OnVendorChanged(1);
  EXPECT_EQ(model_.ChosenVendor(), "VH121032");
  EXPECT_EQ(model_.ProposedText(), "[RP1210Support]\r\nAPIImplementations=VH121032,AB.X");
  // Going back to entry 0 restores the first order, so repeated choices do not pile up changes.
  // VH121032 is then chosen again for the save.
  model_.OnVendorChanged(0);
  EXPECT_EQ(model_.ProposedLine(), "AB.X,VH121032");
  model_.OnVendorChanged(1);

  const MakeChangesResult result = model_.OnMakeChanges();
  ASSERT_EQ(result.outcome, MakeChangesResult::Outcome::kSucceeded);
  // Only the value differs from the original; the comment line, the blank line and the other
  // section are as before.
  EXPECT_EQ(qbx::testing::ReadFile(InWindir("rp121032.ini")),
            "; Installed by the adapter software\r\n[RP1210Support]\r\n"
            "APIImplementations=VH121032,AB.X\r\n\r\n[OtherSection]\r\nKey=Value\r\n");
  EXPECT_EQ(qbx::testing::ReadFile(InWindir("RP121032.INI.bak-1")), original);
  // The lower-case main file is still the only one, so the save did not create a second file in
  // upper case beside it.
  EXPECT_THAT(Entries(Windir()),
              ElementsAre("AB.X.INI", "RP121032.INI.bak-1", "VH121032.INI", "rp121032.ini"));

  // In order these are the missing vendor from discovery, the advice from Start and the result of
  // the save.
  const auto texts = boxes_.TextsSeen();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_THAT(texts[0], HasSubstr("OTHER.ini] found in main RP1210 INI file"));
  EXPECT_EQ(texts[1],
            "There were problems found in the main RP1210 INI file.\n\nIt is suggested that you "
            "click the \"Make Changes\" button to fix these problems.");
  EXPECT_EQ(texts[2], "SUCCESS:  RP1210 INI File [" + InWindir("rp121032.ini") +
                          "] backed up to [" + InWindir("RP121032.INI.bak-1") +
                          "] and INI file fixed.");
  for (const auto& r : boxes_.presenter->Requests()) EXPECT_EQ(r.caption, kIniMenderTitle);
}

// Read-only files (the owner has no write bit) stay as they are, whoever runs
// the program: the silent vendor INI repair changes nothing, and "Make
// Changes" backs the main file up but says it could not be written.
TEST_F(IniMenderModelTest, ReadOnlyFilesAreNotRewritten) {
  const std::string original = "[RP1210Support]\r\nAPIImplementations=VH121032,OTHER\r\n";
  WriteWindir("RP121032.INI", original);
  // Still holds the old pair, so an unwanted repair would show up as a difference.
  const std::string vendor = ReadFile(InWindir("VH121032.INI"));
  for (const char* file : {"RP121032.INI", "VH121032.INI"}) {
    ASSERT_TRUE(plat::SetFileReadOnly(InWindir(file), true)) << file;
  }

  // The failed vendor repair does not stop Start, which is still ready to offer changes.
  ASSERT_EQ(model_.Start(), IniMenderModel::StartStatus::kReady);
  EXPECT_EQ(ReadFile(InWindir("VH121032.INI")), vendor);
  EXPECT_EQ(model_.ProposedLine(), "VH121032");
  const MakeChangesResult result = model_.OnMakeChanges();

  // The backup is a new file and can be created, so the failure comes at the second step, the
  // write of the main file.
  EXPECT_EQ(result.outcome, MakeChangesResult::Outcome::kWriteFailed);
  EXPECT_EQ(boxes_.TextsSeen().back(), "FAILURE:  RP1210 INI File [" + InWindir("RP121032.INI") +
                                           "] backed up to [" + InWindir("RP121032.INI.bak-1") +
                                           "], but INI file could not be written.");
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")), original);
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI.bak-1")), original);
}

TEST_F(IniMenderModelTest, ALineOfTheSameLengthIsNoProblem) {
  // The name differs from the proposal in case only, and both have eight characters.
  WriteWindir("RP121032.INI", "[RP1210Support]\r\nAPIImplementations=vh121032\r\n");
  ASSERT_EQ(model_.Start(), IniMenderModel::StartStatus::kReady);
  EXPECT_EQ(model_.ProposedLine(), "VH121032");
  EXPECT_FALSE(model_.ProblemFlag());
  EXPECT_EQ(boxes_.presenter->Count(), 0u);
}

TEST_F(IniMenderModelTest, RepeatedVendorsAreListedOnce) {
  WriteWindir("RP121032.INI", "[RP1210Support]\r\nAPIImplementations=VH121032,vh121032,AB.X\r\n");
  ASSERT_EQ(model_.Start(), IniMenderModel::StartStatus::kReady);
  EXPECT_THAT(model_.VendorEntries(), ElementsAre("VH121032 - QBX Adapters", "AB.X - AB Dot X"));
  // The entry list drops the repeated vendor, but the proposed line keeps both copies. The list
  // and the line can therefore differ in length.
  EXPECT_EQ(model_.ProposedLine(), "VH121032,VH121032,AB.X");
  // The search ignores case but needs the whole name, so "AB" does not find AB.X and gives -1.
  EXPECT_EQ(model_.FindVendorEntry("ab.x"), 1);
  EXPECT_EQ(model_.FindVendorEntry("AB"), -1);
}

TEST_F(IniMenderModelTest, NoVendorsDisablesTheControlsAfterDiscoverysOwnMessage) {
  // Both vendor INI files from SetUp are on disk, yet none is found, because discovery goes by the
  // names in this line.
  WriteWindir("RP121032.INI", "[RP1210Support]\r\nAPIImplementations=MISSING\r\n");
  EXPECT_EQ(model_.Start(), IniMenderModel::StartStatus::kNoVendors);
  EXPECT_FALSE(model_.ControlsEnabled());
  const auto texts = boxes_.TextsSeen();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], HasSubstr("MISSING.ini] found in main RP1210 INI file"));
  EXPECT_EQ(texts[1],
            "There were no vendors found in the RP121032.INI file.  Check that the file exists in "
            "the Windows directory.");
}

}  // namespace
}  // namespace qbx::config
