// The adapter options program's logic: the fast-transport edits judged by
// what the RP1210 library reads, the one-byte level and the driver core
// acting on it, the start-up messages, the read-only gate and the registry's
// failure texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "qbx/config/fast_transport_editor.h"
#include "qbx/config/options_controller.h"
#include "qbx/config/update_firmware_level.h"
#include "qbx/driver/firmware_offer.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/files.h"
#include "qbx/platform/registry.h"

namespace qbx::config {
namespace {

using qbx::testing::ReadFile;
using testing::Boxes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HookAction;
using testing::InWindir;
using testing::ScopedReplaceHook;
using testing::Windir;
using testing::WriteWindir;

// Drives the options program without its dialog and checks what ends up on disk. The controller
// reads the protocol value from the vendor INI and the level from the registry in Start, and
// OnSave or OnExit then writes whatever differs from what was read. These two files are the shared
// state, so a test prepares them before Start and reads them again afterwards. Boxes supplies the
// answers to questions and records the texts, while hooks and a seam force the failures that real
// files would not give.
constexpr auto kOn = FastTransportChoice::kOn;
constexpr auto kOff = FastTransportChoice::kOff;
using Kind = FastTransportEdit::Kind;

TEST(QbxOptionsFastTransport, EditsAsTheLibraryReadsTheValue) {
  // The library reads 79 characters and ",FAST_TRANSPORT" takes 15. After 64 characters the word
  // ends exactly at 79 and still fits; after 65 it would end at 80 and is refused.
  const std::string x64(64, 'x');
  const std::string x65(65, 'x');
  // Here the word starts after 71 characters and ends at 85, beyond what the library reads.
  const std::string farWord = std::string(70, 'x') + ",FAST_TRANSPORT";
  struct Case {
    std::string value;
    FastTransportChoice choice;
    Kind kind;
    std::string newValue;
  };
  // Removing the word also takes one comma with it, so no empty entry is left behind. The word
  // counts wherever the text occurs, even glued to Baud=250, and Off removes each copy within
  // reach. A setting that already has the wanted state needs no write.
  const Case cases[] = {
      {"Baud=250,FAST_TRANSPORT", kOff, Kind::kWrite, "Baud=250"},
      {"Baud=250,FAST_TRANSPORT", kOn, Kind::kNone, ""},
      {"Baud=250,FAST_TRANSPORT,NO_TIMESTAMP", kOff, Kind::kWrite, "Baud=250,NO_TIMESTAMP"},
      {"Baud=250,FAST_TRANSPORT,Channel=2", kOff, Kind::kWrite, "Baud=250,Channel=2"},
      {"FAST_TRANSPORT", kOff, Kind::kWrite, ""},
      {"FAST_TRANSPORT", kOn, Kind::kNone, ""},
      {"FAST_TRANSPORT,Channel=2", kOff, Kind::kWrite, "Channel=2"},
      {"Baud=250 , FAST_TRANSPORT , NO_TIMESTAMP", kOff, Kind::kWrite, "Baud=250 , NO_TIMESTAMP"},
      {"Baud=250FAST_TRANSPORT", kOn, Kind::kNone, ""},
      {"Baud=250FAST_TRANSPORT", kOff, Kind::kWrite, "Baud=250"},
      {"FAST_TRANSPORT,Baud=250,FAST_TRANSPORT", kOff, Kind::kWrite, "Baud=250"},
      {"Baud=250", kOn, Kind::kWrite, "Baud=250,FAST_TRANSPORT"},
      {"Baud=250", kOff, Kind::kNone, ""},
      {"", kOn, Kind::kWrite, "FAST_TRANSPORT"},
      {"", kOff, Kind::kNone, ""},
      // The word must end within the 79 characters the library reads.
      {x64, kOn, Kind::kWrite, x64 + ",FAST_TRANSPORT"},
      {x65, kOn, Kind::kRefused, ""},
      // A word past them is off for the library: no second one, no removal.
      {farWord, kOn, Kind::kRefused, ""},
      {farWord, kOff, Kind::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + (c.choice == kOn ? " -> On" : " -> Off"));
    const FastTransportEdit edit = EditFastTransport(c.value, c.choice, "/w/VH121032.INI");
    EXPECT_EQ(edit.kind, c.kind);
    // Only a write carries a new value; for the other kinds the table's empty string is not
    // compared.
    if (c.kind == Kind::kWrite) {
      EXPECT_EQ(edit.newValue, c.newValue);
      // Feeds the edited value back to the reading function: it must say on exactly when the
      // choice was On.
      EXPECT_FALSE(FastTransportOn(edit.newValue) == (c.choice == kOff));
    }
  }
}

// The registry key of the firmware updater with the values given.
void WriteStore(const std::vector<std::pair<std::string, std::string>>& values,
                bool withKey = true) {
  // The whole store is replaced on each call, so values from an earlier call are gone unless they
  // are passed again.
  std::string text = "REGEDIT4\n\n";
  // Without the key only the header is written, which makes a later open of the key fail.
  if (withKey) {
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt Group Products\\FirmwareUpdater]\n";
    // Names and values go in without escaping, so callers must pass text without quotes or
    // backslashes.
    for (const auto& [name, value] : values) text += "\"" + name + "\"=\"" + value + "\"\n";
  }
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  // Creates the last folder only. The result is not checked because the folder exists already from
  // the second call on.
  mkdir(store.substr(0, store.rfind('/')).c_str(), 0755);
  qbx::testing::WriteFile(store, text);
  // Sets the mode regardless of the umask.
  chmod(store.c_str(), 0644);
}

// The raw text of the store, so that comparing it before and after a call shows any write, not
// just a changed level.
std::string StoreText() {
  return ReadFile(plat::RegistryStorePath(plat::RegRoot::kLocalMachine));
}

// The stored UpdateFirmware bytes exactly.
std::optional<std::string> StoredLevelBytes() {
  plat::RegKey key;
  if (plat::RegOpenKey(plat::RegRoot::kLocalMachine, kFirmwareUpdaterKeyPath,
                       plat::RegAccess::kRead, &key) != plat::kErrorSuccess) {
    return std::nullopt;
  }
  // Goes in as the room in the buffer and comes back as the number of bytes stored.
  char data[16] = {};
  std::uint32_t size = sizeof data;
  const long r = plat::RegQueryValue(key, kUpdateFirmwareValue, nullptr, data, &size);
  if (r != plat::kErrorSuccess) return std::nullopt;
  // Built from the reported size, not from the first zero byte, so a terminating zero that was
  // stored as well would make the result differ from "3".
  return std::string(data, size);
}

// Surrounds the value with a comment line and other keys, so that comparing whole files also shows
// whether an edit touched anything else.
std::string VendorIniWith(const std::string& params) {
  return "; vendor file\r\n[VendorInformation]\r\nName=QBX\r\n[ProtocolInformation100]\r\n"
         "ProtocolString=J1939\r\nProtocolParams=" +
         params + "\r\nDevices=1\r\n";
}

class QbxOptionsTest : public ::testing::Test {
 protected:
  // Must run before Start, since the controller takes its first selections from these two files.
  void Prepare(const std::string& params, const std::string& level) {
    WriteWindir("VH121032.INI", VendorIniWith(params));
    WriteStore({{"UpdateFirmware", level}});
  }
  std::string VendorIniText() const { return ReadFile(InWindir("VH121032.INI")); }
};

TEST_F(QbxOptionsTest, SaveWritesTheLevelAsOneByteAndTheDriverCoreActsOnIt) {
  Prepare("Baud=250", "1");
  Boxes boxes;
  OptionsController controller(Windir());
  controller.Start();
  ASSERT_FALSE(controller.EndAfterStart());
  EXPECT_EQ(controller.LevelSelection(), 1);
  EXPECT_EQ(controller.FastTransportSelection(), kOff);

  // Fast transport is passed as it was read, so only the level differs, and only the level is
  // written.
  auto outcomes = controller.OnSave(kOff, 3);
  EXPECT_EQ(outcomes.fastTransport, ApplyOutcome::kNothing);
  EXPECT_EQ(outcomes.level, ApplyOutcome::kApplied);
  EXPECT_EQ(StoredLevelBytes(), std::string("3"));
  EXPECT_EQ(controller.StoredLevel(), 3);
  // Saved again without a change: nothing is written or shown.
  const std::string store = StoreText();
  // The controller now holds 3 as the stored level, so the same choice is no longer a change.
  outcomes = controller.OnSave(kOff, 3);
  EXPECT_EQ(outcomes.level, ApplyOutcome::kNothing);
  EXPECT_EQ(StoreText(), store);
  EXPECT_THAT(boxes.TextsSeen(), ElementsAre("SUCCESS:  FirmwareUpdate variable changed."));

  // The driver core reads what was saved: '1' asks and, on Yes, starts the
  // updater; '0' offers nothing.
  const std::string updaterDir = Windir() + "/updater";
  const std::string updater = updaterDir + "/QBXFirmwareUpdate";
  ASSERT_EQ(mkdir(updaterDir.c_str(), 0755), 0);
  qbx::testing::WriteFile(updater, "#!/bin/sh\n");
  ASSERT_EQ(chmod(updater.c_str(), 0755), 0);
  const std::string firmware = updaterDir + "/qbx.s19";
  qbx::testing::WriteFile(firmware, "S00600004844521B\n");
  // Level 3 is put back so that choosing 1 and then 0 below is a real change each time; OnSave
  // would otherwise report that there was nothing to do.
  WriteStore(
      {{"UpdateFirmware", "3"}, {"ReflashPath", updater}, {"FW_3", "3.10"}, {"S19_3", firmware}});
  std::vector<std::vector<std::string>> started;
  driver::FirmwareOfferHooks hooks;
  // Records the start instead of running the updater, and reports success so that the offer ends
  // as started.
  hooks.startProcess = [&](const plat::TrustedFile&, const std::vector<std::string>& argv) {
    started.push_back(argv);
    plat::ProcessStartResult r;
    r.started = true;
    return r;
  };
  driver::SetFirmwareOfferHooks(hooks);
  plat::ScaledClock clock(400);
  plat::ScopedClock scopedClock(clock);
  const char* version = "Varnholt,10.01,5.0.0,3.02.04,BUF32768";

  for (const auto& [entry, expectStart] : {std::pair{1, true}, std::pair{0, false}}) {
    SCOPED_TRACE(entry);
    // The answers are used in order: OK for the box that reports the saved level, then Yes for the
    // question about the update.
    Boxes answers{plat::kIdOk, plat::kIdYes};
    OptionsController again(Windir());
    again.Start();
    ASSERT_EQ(again.OnSave(kOff, entry).level, ApplyOutcome::kApplied);
    EXPECT_EQ(StoredLevelBytes(), std::string(1, static_cast<char>('0' + entry)));
    // Drops the starts of the previous round, so the count below belongs to this level alone.
    started.clear();
    const auto offer = driver::OfferFirmwareUpdate(version, 0, 0, false);
    EXPECT_EQ(offer == driver::FirmwareOffer::kUpdaterStarted, expectStart);
    EXPECT_EQ(started.size(), expectStart ? 1u : 0u);
    // The level's success box, then the offer's question only for '1'.
    EXPECT_EQ(answers.presenter->Count(), expectStart ? 2u : 1u);
  }
  // The hooks are global and the lambda refers to local variables of this test, so they are taken
  // out before those go away.
  driver::SetFirmwareOfferHooks({});
}

TEST_F(QbxOptionsTest, StartUpMessagesComeInOrderAndEndTheDialogAfterBoth) {
  const std::string iniFailure =
      "FAILURE:   Unable to read \"[ProtocolInformation100].ProtocolParams\" from INI file " +
      InWindir("VH121032.INI") +
      ".\n\nPlease ensure that the QBX Sirius drivers are properly installed and the INI file "
      "exists before running this program.";
  const std::string keyFailure =
      "FAILURE:   Unable to read \"SOFTWARE\\Varnholt Group Products\\FirmwareUpdater\\"
      "UpdateFirmware\" from registry.\nPlease ensure that at least version 5.55 of the QBX "
      "Sirius drivers are properly installed.";
  const std::string valueFailure =
      "Registry key opened successfully, however unable to read UpdateFirmware variable "
      "(RegQueryValueEx).  Option will be disabled.";
  struct Case {
    const char* what;
    std::optional<std::string> params;  // nothing: no value
    bool key;
    std::optional<std::string> level;  // nothing: no value
    std::vector<std::string> boxes;
    bool ends;
    // This and the next two columns are compared only in rows where the dialog goes on.
    std::optional<FastTransportChoice> fastTransport;
    std::optional<int> entry;
    bool levelEnabled;
  };
  // A missing protocol value or a missing key ends the dialog, and when both are missing both
  // messages appear first. A missing level value only disables the level. An unknown or empty
  // level gives no message and leaves the level enabled, but with no entry selected.
  const Case cases[] = {
      {"all there", "Baud=250,FAST_TRANSPORT", true, "2", {}, false, kOn, 2, true},
      {"no value", std::nullopt, true, "2", {iniFailure}, true, std::nullopt, 2, true},
      {"no key", "Baud=250", false, std::nullopt, {keyFailure}, true, kOff, 1, true},
      {"neither",
       std::nullopt,
       false,
       std::nullopt,
       {iniFailure, keyFailure},
       true,
       std::nullopt,
       1,
       true},
      {"no level value", "", true, std::nullopt, {valueFailure}, false, kOff, std::nullopt, false},
      {"level 7", "Baud=250", true, "7", {}, false, kOff, std::nullopt, true},
      {"empty level", "Baud=250", true, "", {}, false, kOff, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ini = "[VendorInformation]\r\nName=QBX\r\n[ProtocolInformation100]\r\n";
    // No value leaves the line out, while an empty string writes the key with nothing after it.
    // The second is valid and reads as Off, as the row without a level value shows.
    if (c.params) ini += "ProtocolParams=" + *c.params + "\r\n";
    WriteWindir("VH121032.INI", ini);
    std::vector<std::pair<std::string, std::string>> values;
    if (c.level) values.emplace_back("UpdateFirmware", *c.level);
    WriteStore(values, c.key);

    Boxes boxes;
    OptionsController controller(Windir());
    controller.Start();
    // Comparing the whole list checks the order of the messages and that there are no others.
    EXPECT_EQ(boxes.TextsSeen(), c.boxes);
    EXPECT_EQ(controller.EndAfterStart(), c.ends);
    if (!c.ends) {
      EXPECT_EQ(controller.FastTransportSelection(), c.fastTransport);
      EXPECT_EQ(controller.LevelSelection(), c.entry);
      EXPECT_EQ(controller.LevelEnabled(), c.levelEnabled);
      // Without an entry Save writes no level.
      const std::string store = StoreText();
      // Hands back what Start selected, as if the user had touched nothing.
      controller.OnSave(c.fastTransport, c.entry);
      EXPECT_EQ(StoreText(), store);
    }
  }
}

TEST_F(QbxOptionsTest, ExitAsksForEachPendingChangeAndACancelSkipsOnlyThatOne) {
  Prepare("Baud=250,FAST_TRANSPORT,NO_TIMESTAMP", "1");
  const std::string before = VendorIniText();
  // Cancel answers the fast transport question and OK the level question. The success box that
  // follows needs no answer of its own.
  Boxes boxes{plat::kIdCancel, plat::kIdOk};
  OptionsController controller(Windir());
  controller.Start();
  const auto outcomes = controller.OnExit(kOff, 2);
  // Declining one change does not end the exit: the level question still comes and its change is
  // saved.
  EXPECT_EQ(outcomes.fastTransport, ApplyOutcome::kDeclined);
  EXPECT_EQ(outcomes.level, ApplyOutcome::kApplied);
  EXPECT_EQ(VendorIniText(), before);
  EXPECT_EQ(StoredLevelBytes(), std::string("2"));
  const auto requests = boxes.presenter->Requests();
  // Two questions and one success message. The declined change reports nothing.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].text, "Warning: Fast Transport is currently ON, turn it OFF?");
  EXPECT_EQ(requests[0].type, plat::kMbOkCancel | plat::kMbIconWarning);
  EXPECT_EQ(requests[1].text,
            "Warning: Automatic Firmware Update has changed.  Save your changes?");
  EXPECT_EQ(requests[2].text, "SUCCESS:  FirmwareUpdate variable changed.");
  for (const auto& r : requests) EXPECT_EQ(r.caption, kQbxOptionsTitle);
}

TEST_F(QbxOptionsTest, SaveEditsOnlyTheWordAndMakesAReadOnlyFileWritable) {
  Prepare("Baud=250,FAST_TRANSPORT,NO_TIMESTAMP", "1");
  const std::string path = InWindir("VH121032.INI");
  // Takes the write permission from the owner too, which is what makes the file count as
  // read-only.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  Boxes boxes;
  OptionsController controller(Windir());
  controller.Start();
  auto outcomes = controller.OnSave(kOff, 1);
  EXPECT_TRUE(outcomes.writable);
  EXPECT_EQ(outcomes.fastTransport, ApplyOutcome::kApplied);
  EXPECT_EQ(VendorIniText(), VendorIniWith("Baud=250,NO_TIMESTAMP"));
  // The file stays writable after the save; the read-only state is not put back.
  EXPECT_EQ(plat::GetFileAttributes(path) & plat::kFileAttributeReadOnly, 0u);

  outcomes = controller.OnSave(kOn, 1);
  EXPECT_EQ(outcomes.fastTransport, ApplyOutcome::kApplied);
  // Turning the word on again adds it at the end, not at its old place before NO_TIMESTAMP. Off
  // and then On keeps the meaning of the value but not its order.
  EXPECT_EQ(VendorIniText(), VendorIniWith("Baud=250,NO_TIMESTAMP,FAST_TRANSPORT"));
  // Only fast transport reports a change, because the level was passed as stored.
  EXPECT_THAT(boxes.TextsSeen(), ElementsAre("SUCCESS:  Fast Transport Option turned OFF.",
                                             "SUCCESS:  Fast Transport Option turned ON."));
}

TEST_F(QbxOptionsTest, AFileThatStaysReadOnlyStopsBothSettings) {
  struct Case {
    bool attributesFail;
    std::string text;
  };
  // The first row fails when the attributes are read, the second when the read-only state cannot
  // be removed. The different errno values show which of the two steps the message comes from.
  const Case cases[] = {
      {true, "Unable to call GetFileAttributes() on file \"" + InWindir("VH121032.INI") +
                 "\".  Error text is \"" + std::strerror(EIO) + "\"."},
      {false, "Unable to SetFileAttributes() on file \"" + InWindir("VH121032.INI") +
                  "\".  File is READ-ONLY.  Error text is \"" + std::strerror(EPERM) + "\"."},
  };
  for (const Case& c : cases) {
    Prepare("Baud=250,FAST_TRANSPORT", "1");
    const std::string ini = VendorIniText();
    const std::string store = StoreText();
    ReadOnlySeam seam;
    seam.getAttributes = [&](const std::string&, int& error) {
      error = EIO;
      // In the second row the attributes are read successfully but still say read-only, so the EIO
      // set above must not appear in the message.
      return c.attributesFail ? plat::kInvalidFileAttributes : plat::kFileAttributeReadOnly;
    };
    seam.makeWritable = [](const std::string&, int& error) {
      error = EPERM;
      return false;
    };
    // Two answers are ready, but neither OnSave nor OnExit may get as far as a question.
    Boxes boxes{plat::kIdOk, plat::kIdOk};
    OptionsController controller(Windir(), seam);
    controller.Start();
    EXPECT_FALSE(controller.OnSave(kOff, 3).writable);
    EXPECT_FALSE(controller.OnExit(kOff, 3).writable);
    // One box for each call: the check comes before both settings, so a wanted level change is
    // held back as well, although it lives in the registry.
    EXPECT_THAT(boxes.TextsSeen(), ElementsAre(c.text, c.text));
    EXPECT_EQ(VendorIniText(), ini);
    EXPECT_EQ(StoreText(), store);
    EXPECT_EQ(controller.StoredLevel(), 1);
  }
}

TEST_F(QbxOptionsTest, RegistryWriteFailuresLeaveTheLevelAsItWas) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  for (const bool keyGone : {true, false}) {
    SCOPED_TRACE(keyGone ? "key gone" : "key there");
    Prepare("Baud=250", "1");
    Boxes boxes;
    OptionsController controller(Windir());
    controller.Start();
    // The key is removed only after Start has read it. Removed earlier, it would bring up the
    // start-up message instead of the failure to open it for writing.
    if (keyGone) WriteStore({}, /*withKey=*/false);
    const std::string before = StoreText();
    // Refuses to replace the store file. With the key gone this already hits the step that opens
    // it for writing, and with the key there it hits the setting of the value, hence the two
    // messages.
    ScopedReplaceHook hook(store, HookAction::kRefuse);
    EXPECT_EQ(controller.OnSave(kOff, 3).level, ApplyOutcome::kFailed);
    EXPECT_EQ(hook.Calls(), 1);
    EXPECT_THAT(boxes.TextsSeen(),
                ElementsAre(keyGone ? "FirmwareUpdate variable could not be opened for writing.  "
                                      "New value cannot be saved."
                                    : "FirmwareUpdate variable opened, however there was a "
                                      "problem setting the value.  New value cannot be saved."));
    EXPECT_EQ(StoreText(), before);
    // The remembered level stays at the old value, so it still agrees with the registry.
    EXPECT_EQ(controller.StoredLevel(), 1);
  }
}

TEST_F(QbxOptionsTest, AnIniWriteFailureIsReportedWithTheSystemText) {
  Prepare("Baud=250", "1");
  Boxes boxes;
  OptionsController controller(Windir());
  controller.Start();
  const std::string before = VendorIniText();
  // Installed after Start so that only the write made by Save is refused.
  ScopedReplaceHook hook(InWindir("VH121032.INI"), HookAction::kRefuse);
  EXPECT_EQ(controller.OnSave(kOn, 1).fastTransport, ApplyOutcome::kFailed);
  ASSERT_EQ(boxes.TextsSeen().size(), 1u);
  // Only the start of the message is compared, because the system's error text follows it.
  EXPECT_THAT(boxes.TextsSeen()[0],
              HasSubstr("FAILURE:  Fast Transport Option was not turned ON.  Error text is \""));
  EXPECT_EQ(VendorIniText(), before);
}

}  // namespace
}  // namespace qbx::config
