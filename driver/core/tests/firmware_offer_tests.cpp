// The firmware-update offer at link open: the machine's settings, the version
// comparison, the three modes and the modem advice, the boxes' exact texts, and
// the updater's exact argument vector. Nothing starts without a person's Yes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbx/driver/core_log.h"
#include "qbx/driver/firmware_offer.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/trust_layouts.h"
#include "qbx/testing/unusable_file.h"
#include "support/scripted_transport.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::ScriptedPort;
using testing::ScriptedTransport;

const std::string kAdapterVersion = "Varnholt,,5.0.0,3.02.04,BUF32768";
// As CheckDataLink hands it to the offer.
const std::string kVersion = "Varnholt,10.01,5.0.0,3.02.04,BUF32768";

const std::string kAsk =
    "Newer firmware for the QBX is available (3.10).\n\nWould you like to upgrade now?";
const std::string kAdvise =
    "Newer firmware for the QBX is available (3.10).\n\nPlease shut down this application and "
    "launch the QBX Firmware Updater.\n\nStart->Programs->Varnholt Group Products->QBX "
    "Sirius->QBX Firmware Updater.";
const std::string kAnnounce =
    "Newer firmware for the QBX is available (3.10).\n\nClick Ok to begin firmware download.";
const std::string kModem =
    "Newer firmware for the QBX is available.\n\nPlease upgrade at the next available chance "
    "using a wired connection.\n\nFor more information, consult the QBX Sirius User Manuaul "
    "available from the Start menu.";

TEST(FirmwareOfferVersions, NewerByMajorThenMinorNumber) {
  struct Case {
    const char* current;
    const char* available;
    std::optional<bool> newer;
  };
  const Case cases[] = {
      {"2.15", "2.20", true},      {"2.15", "3.00", true},       {"2.15", "2.15", false},
      {"2.9", "2.10", true},                                 // numbers, not texts
      {"2.15", "2.9", false},      {"3.05", "2.10", false},  // a lower major number is never newer
      {"3.02.04", "3.10", true},   {"3.02.04", "3.2", false},    {"3", "3.1", std::nullopt},
      {"3.1", "31", std::nullopt}, {"x.1", "3.1", std::nullopt}, {"3.1", "3.", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerFirmware(c.current, c.available), c.newer)
        << c.current << " -> " << c.available;
  }
}

std::string RealPathOf(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? real.get() : path;
}

std::string RegString(const std::string& v) {
  std::string out;
  for (const char c : v) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The machine's settings, an updater program, a scripted presenter, a captured
// process start and an open link on a scripted adapter; time runs fast.
class FirmwareOfferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    updaterDir_ = qbx::testing::TestWindowsDirectory() + "/updater";
    updater_ = updaterDir_ + "/QBXFirmwareUpdate";
    ASSERT_EQ(mkdir(updaterDir_.c_str(), 0755), 0);
    qbx::testing::WriteFile(updater_, "#!/bin/sh\n");
    ASSERT_EQ(chmod(updater_.c_str(), 0755), 0);
    // Named the Windows way, with quotes, blanks and a "/T=" that must reach
    // the updater as part of one argument.
    const std::string firmware =
        qbx::testing::TestWindowsDirectory() + "/Firmware/QBX \"3.10\" /T=x.s19";
    qbx::testing::WriteFile(firmware, "S00600004844521B\n");
    firmwareValue_ = "C:" + firmware;
    std::replace(firmwareValue_.begin(), firmwareValue_.end(), '/', '\\');
    firmwareReal_ = RealPathOf(firmware);
    values_ = Defaults();
    InstallHooks();
    SetLogSink([this](const std::string& line) { notes_.push_back(line); });
    startResult_.started = true;
  }
  std::map<std::string, std::string> Defaults() const {
    return {{"UpdateFirmware", "1"},
            {"ReflashPath", updater_},
            {"FW_3", "3.10"},
            {"S19_3", firmwareValue_}};
  }
  void InstallHooks() {
    FirmwareOfferHooks hooks;
    hooks.startProcess = [this](const plat::TrustedFile& program,
                                const std::vector<std::string>& argv) {
      EXPECT_TRUE(program.Trusted());
      started_.push_back(argv);
      return startResult_;
    };
    SetFirmwareOfferHooks(hooks);
  }
  void TearDown() override {
    SetFirmwareOfferHooks({});
    SetLogSink(nullptr);
    testing::CloseAllLinks();
  }

  void WriteStore() {
    std::string text =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt Group Products\\FirmwareUpdater]\n";
    for (const auto& [name, value] : values_) {
      text += "\"" + name + "\"=\"" + RegString(value) + "\"\n";
    }
    const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
    mkdir(store.substr(0, store.rfind('/')).c_str(), 0755);
    qbx::testing::WriteFile(store, text);
    chmod(store.c_str(), 0644);
  }

  std::uint16_t OpenScripted() {
    auto port = std::make_shared<ScriptedPort>();
    port->onSend = [](ScriptedPort& p, const Bytes& f) {
      p.DeliverAck(f[3]);
      if (f[3] == 0x20) {
        Bytes text(kAdapterVersion.begin(), kAdapterVersion.end());
        text.push_back(0);
        p.DeliverResponse(0x20, text);
      }
    };
    std::uint16_t handle = 0;
    EXPECT_EQ(OpenLink(&handle, std::make_unique<ScriptedTransport>(port), {}), kSuccess);
    return handle;
  }

  // Runs the offer on an open link with the settings written (then `arrange`d),
  // answering its box; no answer: no presenter.
  FirmwareOffer Offer(std::optional<int> answer, bool modem = false, std::int16_t port = 0,
                      const std::string& version = kVersion,
                      const std::function<void()>& arrange = {}) {
    // Opened before the settings exist, so the open's own offer stays silent.
    unlink(plat::RegistryStorePath(plat::RegRoot::kLocalMachine).c_str());
    handle_ = OpenScripted();
    WriteStore();
    if (arrange) arrange();
    started_.clear();
    notes_.clear();
    presenter_ = std::make_shared<qbx::testing::ScriptedPresenter>(
        std::initializer_list<int>{}, answer.value_or(plat::kMessageBoxUnavailable));
    qbx::testing::ScopedPresenter scope(answer ? presenter_ : nullptr);
    const plat::Millis start = plat::Now();
    const FirmwareOffer result = OfferFirmwareUpdate(version.c_str(), handle_, port, modem);
    elapsed_ = plat::Now() - start;
    return result;
  }
  bool LinkOpen() const { return FindLink(handle_) != nullptr; }
  std::vector<std::string> Argv(std::int16_t port = 0) const {
    return {updater_, "/A", "/ID=" + std::to_string(port), "/F=" + firmwareReal_,
            "/T=QBX Auto Firmware Upgrade"};
  }

  plat::ScaledClock clock_{200};
  plat::ScopedClock scopedClock_{clock_};
  std::string updaterDir_, updater_;
  std::string firmwareValue_, firmwareReal_;
  std::map<std::string, std::string> values_;
  std::vector<std::vector<std::string>> started_;
  plat::ProcessStartResult startResult_;
  std::vector<std::string> notes_;
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter_;
  std::uint16_t handle_ = 0;
  plat::Millis elapsed_ = 0;
};

struct ModeCase {
  const char* what;
  const char* mode;
  bool modem;
  int answer;
  const std::string* text;
  unsigned style;
  bool update;
};

// The box of each mode, and the only answers that start the update: Yes to the
// question, OK to the announcement. A time-out, No, or a box nobody could see
// leaves the link open.
TEST_F(FirmwareOfferTest, ModesBoxesAndAnswers) {
  const ModeCase cases[] = {
      {"ask, Yes", "1", false, plat::kIdYes, &kAsk, 0x10034, true},
      {"ask, No", "1", false, plat::kIdNo, &kAsk, 0x10034, false},
      {"ask, time-out", "1", false, plat::kIdTimeout, &kAsk, 0x10034, false},
      {"ask, unavailable", "1", false, plat::kMessageBoxUnavailable, &kAsk, 0x10034, false},
      {"announce, OK", "3", false, plat::kIdOk, &kAnnounce, 0x10030, true},
      {"announce, time-out", "3", false, plat::kIdTimeout, &kAnnounce, 0x10030, false},
      {"announce, unavailable", "3", false, plat::kMessageBoxUnavailable, &kAnnounce, 0x10030,
       false},
      {"advise", "2", false, plat::kIdOk, &kAdvise, 0x10030, false},
      {"modem, ask mode", "1", true, plat::kIdOk, &kModem, 0x10030, false},
      {"modem, announce mode", "3", true, plat::kIdOk, &kModem, 0x10030, false},
      {"modem, advise mode", "2", true, plat::kIdOk, &kModem, 0x10030, false},
  };
  for (const ModeCase& c : cases) {
    values_["UpdateFirmware"] = c.mode;
    const FirmwareOffer result = Offer(c.answer, c.modem);
    EXPECT_EQ(result, c.update ? FirmwareOffer::kUpdaterStarted : FirmwareOffer::kNone) << c.what;
    const auto boxes = presenter_->Requests();
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].text, *c.text) << c.what;
    EXPECT_EQ(boxes[0].caption, "QBX Firmware Requires Updating") << c.what;
    EXPECT_EQ(boxes[0].type, c.style) << c.what;
    EXPECT_EQ(boxes[0].timeoutMs, std::optional<unsigned>(5000)) << c.what;
    if (c.update) {
      ASSERT_EQ(started_.size(), 1u) << c.what;
      EXPECT_EQ(started_[0], Argv()) << c.what;
      EXPECT_FALSE(LinkOpen()) << c.what << ": the updater needs the adapter";
      EXPECT_GE(elapsed_, 4000) << c.what;
    } else {
      EXPECT_TRUE(started_.empty()) << c.what;
      EXPECT_TRUE(LinkOpen()) << c.what;
    }
    testing::CloseAllLinks();
  }
}

// Without a presenter nobody can be asked: no update in any mode.
TEST_F(FirmwareOfferTest, NoPresenterMeansNoUpdate) {
  for (const char* mode : {"1", "2", "3"}) {
    values_["UpdateFirmware"] = mode;
    EXPECT_EQ(Offer(std::nullopt), FirmwareOffer::kNone) << mode;
    EXPECT_TRUE(started_.empty()) << mode;
    EXPECT_TRUE(LinkOpen()) << mode;
    testing::CloseAllLinks();
  }
}

struct SilentCase {
  const char* what;
  const char* name;                  // value to change
  std::optional<std::string> value;  // none: removed
  std::string version = kVersion;
};

// Settings that make no offer: no box at all, the link stays open.
TEST_F(FirmwareOfferTest, SettingsThatMakeNoOffer) {
  const SilentCase cases[] = {
      {"mode 0", "UpdateFirmware", "0"},
      {"mode 12", "UpdateFirmware", "12"},
      {"mode 4", "UpdateFirmware", "4"},
      {"mode missing", "UpdateFirmware", std::nullopt},
      {"updater missing", "ReflashPath", std::nullopt},
      {"updater empty", "ReflashPath", ""},
      {"no firmware for major 3", "FW_3", std::nullopt},
      {"no file for major 3", "S19_3", std::nullopt},
      {"not newer", "FW_3", "3.02"},
      {"older major, higher minor", "FW_3", "2.99"},
      {"available without a point", "FW_3", "310"},
      {"fewer than four fields", "FW_3", "3.10", "Varnholt,10.01,5.0.0"},
      {"current without a point", "FW_3", "3.10", "Varnholt,10.01,5.0.0,3,BUF32768"},
      {"version too long for its value", "FW_3", "3.100000000"},
  };
  for (const SilentCase& c : cases) {
    const auto saved = values_;
    if (c.value) {
      values_[c.name] = *c.value;
    } else {
      values_.erase(c.name);
    }
    EXPECT_EQ(Offer(plat::kIdYes, false, 0, c.version), FirmwareOffer::kNone) << c.what;
    EXPECT_EQ(presenter_->Count(), 0u) << c.what;
    EXPECT_TRUE(started_.empty()) << c.what;
    EXPECT_TRUE(LinkOpen()) << c.what;
    values_ = saved;
    testing::CloseAllLinks();
  }
}

// The machine's settings name a program every adapter-opening process would run:
// a store or an updater that others could change is not trusted, nor an updater
// that is not an absolute path to an executable.
TEST_F(FirmwareOfferTest, UntrustedSettingsAndUpdatersAreRefused) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool logged;
  };
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  const Case cases[] = {
      {"store of another owner",
       [&] { ASSERT_EQ(chown(store.c_str(), qbx::testing::kOtherUser, -1), 0); }, true},
      {"store writable by others", [&] { chmod(store.c_str(), 0666); }, true},
      {"store writable by its group", [&] { chmod(store.c_str(), 0664); }, true},
      {"relative updater", [&] { values_["ReflashPath"] = "updater/QBXFirmwareUpdate"; }, true},
      {"updater that does not exist", [&] { values_["ReflashPath"] = updater_ + "2"; }, true},
      {"updater not executable", [&] { chmod(updater_.c_str(), 0644); }, true},
      {"updater writable by its group", [&] { chmod(updater_.c_str(), 0775); }, true},
      {"updater's folder writable by others", [&] { chmod(updaterDir_.c_str(), 0757); }, true},
      // Owned by someone else: that user could replace it, whatever its mode.
      {"updater of another owner", [&] { ASSERT_EQ(chown(updater_.c_str(), 54321, -1), 0); }, true},
      {"updater's folder of another owner",
       [&] { ASSERT_EQ(chown(updaterDir_.c_str(), 54321, -1), 0); }, true},
  };
  for (const Case& c : cases) {
    // Changed values must be in the store before it is written.
    const bool valueCase =
        std::string(c.what).find("updater") == 0 || std::string(c.what).find("relative") == 0;
    if (valueCase) c.arrange();
    EXPECT_EQ(Offer(plat::kIdYes, false, 0, kVersion, valueCase ? nullptr : c.arrange),
              FirmwareOffer::kNone)
        << c.what;
    EXPECT_EQ(presenter_->Count(), 0u) << c.what;
    EXPECT_TRUE(started_.empty()) << c.what;
    EXPECT_TRUE(LinkOpen()) << c.what;
    EXPECT_EQ(notes_.size(), c.logged ? 1u : 0u) << c.what;
    chmod(updater_.c_str(), 0755);
    chmod(updaterDir_.c_str(), 0755);
    ASSERT_EQ(chown(updater_.c_str(), geteuid(), -1), 0);
    ASSERT_EQ(chown(updaterDir_.c_str(), geteuid(), -1), 0);
    values_ = Defaults();
    InstallHooks();
    testing::CloseAllLinks();
  }
}

// Every layout of the updater and of the firmware file the offer names, with
// their folders and the links on their way: the offer is made and the updater
// started, by real paths, only when no other user could have changed either or
// anything on its way; otherwise no box, nothing started, and a note.
TEST_F(FirmwareOfferTest, OnlyFilesNoOtherUserCouldHaveChangedAreUsed) {
  int n = 0;
  for (const bool updater : {true, false}) {
    for (const qbx::testing::TrustLayout& layout : qbx::testing::TrustLayouts()) {
      SCOPED_TRACE(std::string(updater ? "updater: " : "firmware file: ") + layout.what);
      if (layout.needsRoot && geteuid() != 0) continue;  // only root can give files away
      const std::string base =
          qbx::testing::TestWindowsDirectory() + "/layout" + std::to_string(n++);
      qbx::testing::MakeTrustLayoutFile(base, updater ? "#!/bin/sh\n" : "S00600004844521B\n",
                                        updater ? 0755 : 0644);
      const std::string name = layout.arrange(base);
      ASSERT_FALSE(name.empty());
      values_[updater ? "ReflashPath" : "S19_3"] = name;
      const FirmwareOffer result = Offer(plat::kIdYes);
      if (layout.trusted) {
        EXPECT_EQ(result, FirmwareOffer::kUpdaterStarted);
        ASSERT_EQ(started_.size(), 1u);
        const std::string real = RealPathOf(base + "/a/b/file");
        EXPECT_EQ(started_[0][0], updater ? real : updater_);
        EXPECT_EQ(started_[0][3], "/F=" + (updater ? firmwareReal_ : real));
      } else {
        EXPECT_EQ(result, FirmwareOffer::kNone);
        EXPECT_EQ(presenter_->Count(), 0u);
        EXPECT_TRUE(started_.empty());
        EXPECT_TRUE(LinkOpen());
        EXPECT_EQ(notes_.size(), 1u);
      }
      values_ = Defaults();
      testing::CloseAllLinks();
    }
  }
}

// The store that names the updater is held to the same rule, on the descriptor
// it is read from.
TEST_F(FirmwareOfferTest, AStoreNoOtherUserCouldHaveChangedIsNeeded) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  const std::string registry = store.substr(0, store.rfind('/'));
  const std::string windir = qbx::testing::TestWindowsDirectory();
  struct stat before {};
  ASSERT_EQ(stat(windir.c_str(), &before), 0);
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"the registry folder writable by others", [&] { chmod(registry.c_str(), 0777); }},
      {"the Windows directory writable by others", [&] { chmod(windir.c_str(), 0777); }},
      {"the store a link into a folder writable by others",
       [&] {
         const std::string open = windir + "/open";
         mkdir(open.c_str(), 0777);
         chmod(open.c_str(), 0777);
         rename(store.c_str(), (open + "/store.reg").c_str());
         symlink((open + "/store.reg").c_str(), store.c_str());
       }},
      {"the store a FIFO",
       [&] {
         unlink(store.c_str());
         mkfifo(store.c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    FirmwareOffer result = FirmwareOffer::kUpdaterStarted;
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), store, [&] {
      result = Offer(plat::kIdYes, false, 0, kVersion, c.spoil);
    })) << c.what;
    EXPECT_EQ(result, FirmwareOffer::kNone) << c.what;
    EXPECT_EQ(presenter_->Count(), 0u) << c.what;
    EXPECT_TRUE(started_.empty()) << c.what;
    EXPECT_EQ(notes_.size(), 1u) << c.what;
    chmod(windir.c_str(), before.st_mode & 07777);
    chmod(registry.c_str(), 0755);
    testing::CloseAllLinks();
  }
}

// The updater started is the one checked, even when it is swapped while the
// question is up: it runs from the descriptor it was checked on.
TEST_F(FirmwareOfferTest, AnUpdaterSwappedWhileTheQuestionIsUpDoesNotRun) {
  const std::string ran = updaterDir_ + "/ran";
  qbx::testing::WriteFile(updater_, "#!/bin/sh\necho checked > " + ran + "\n");
  class SwappingPresenter : public plat::MessageBoxPresenter {
   public:
    explicit SwappingPresenter(std::string updater) : updater_(std::move(updater)) {}
    int Show(const plat::MessageBoxRequest&) override {
      const std::string other = updater_ + ".swap";
      qbx::testing::WriteFile(other, "#!/bin/sh\necho swapped > " + updater_ + "-ran\n");
      chmod(other.c_str(), 0755);
      rename(other.c_str(), updater_.c_str());
      return plat::kIdYes;
    }

   private:
    std::string updater_;
  };
  SetFirmwareOfferHooks({});  // the real start
  unlink(plat::RegistryStorePath(plat::RegRoot::kLocalMachine).c_str());
  handle_ = OpenScripted();
  WriteStore();
  qbx::testing::ScopedPresenter scope(std::make_shared<SwappingPresenter>(updater_));
  EXPECT_EQ(OfferFirmwareUpdate(kVersion.c_str(), handle_, 0, false),
            FirmwareOffer::kUpdaterStarted);
  EXPECT_TRUE(qbx::testing::Eventually([&] { return qbx::testing::ReadFile(ran) == "checked\n"; },
                                       std::chrono::seconds(20)));
  EXPECT_NE(access((updater_ + "-ran").c_str(), F_OK), 0) << "the swapped updater ran";
}

// An updater that still fails to start: the link is closed already, so the open
// answers 1 at once, and the failure is noted.
TEST_F(FirmwareOfferTest, FailedStartSkipsTheWaitAndIsNoted) {
  startResult_ = {};
  startResult_.error = ENOENT;
  // On a clock that only moves when told, a 4 s wait would never end: returning
  // at all shows the wait was skipped, however slow the machine is.
  plat::ManualClock still;
  plat::SetClock(&still);
  const FirmwareOffer result = Offer(plat::kIdYes);
  plat::SetClock(&clock_);
  EXPECT_EQ(result, FirmwareOffer::kUpdaterStarted);
  EXPECT_FALSE(LinkOpen());
  EXPECT_LT(elapsed_, 4000);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_NE(notes_[0].find("did not start"), std::string::npos) << notes_[0];
}

// The port goes to the updater as given; a path written with ".exe" finds the
// program without it.
TEST_F(FirmwareOfferTest, PortNumberAndExeSuffix) {
  values_["ReflashPath"] = updater_ + ".exe";
  EXPECT_EQ(Offer(plat::kIdYes, false, 3), FirmwareOffer::kUpdaterStarted);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], Argv(3));
}

// Through the open itself: a Yes closes the new link and the open answers 1
// without a handle.
TEST_F(FirmwareOfferTest, OpenAnswersOneWhenTheUpdaterTakesTheAdapter) {
  WriteStore();
  presenter_ =
      std::make_shared<qbx::testing::ScriptedPresenter>(std::initializer_list<int>{}, plat::kIdYes);
  qbx::testing::ScopedPresenter scope(presenter_);
  auto port = std::make_shared<ScriptedPort>();
  port->onSend = [](ScriptedPort& p, const Bytes& f) {
    p.DeliverAck(f[3]);
    Bytes text(kAdapterVersion.begin(), kAdapterVersion.end());
    text.push_back(0);
    if (f[3] == 0x20) p.DeliverResponse(0x20, text);
  };
  std::uint16_t handle = 0xBEEF;
  EXPECT_EQ(OpenLink(&handle, std::make_unique<ScriptedTransport>(port), {}), kNoAnswer);
  EXPECT_EQ(handle, 0xBEEF);
  EXPECT_EQ(FirstLink(), nullptr);
  EXPECT_EQ(port->Closes(), 1);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], Argv(0));
  EXPECT_EQ(presenter_->Requests()[0].text, kAsk);
}

}  // namespace
}  // namespace qbx::driver
