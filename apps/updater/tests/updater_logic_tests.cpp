// The updater's logic without widgets: command line, start choice, library
// choice, tag, the automatic runs over fake download libraries, and the
// interactive dialogs' model and run.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "qbx/platform/clock.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"
#include "qbx/updater/automatic_run.h"
#include "qbx/updater/command_line.h"
#include "qbx/updater/interactive.h"

namespace qbx::updater {
namespace {

using qbx::testing::ReadFile;
using qbx::testing::ScopedPresenter;
using qbx::testing::ScriptedPresenter;
using qbx::testing::TempDir;
using qbx::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the updater by what can be seen from outside: message boxes caught by a scripted
// presenter, calls the fake libraries append to a log, and the bytes of the settings file. Plain
// functions are tested from tables of cases. RunToEnd ticks an automatic run in place of a
// window's timer, while an interactive run reports to a RecordingView on which the test blocks.
// InteractiveFixture extends FakeLibraries and shares its folder, log and firmware file. The fakes
// take their orders from environment variables, so a script has to be set before the run that
// reads it.
constexpr plat::OsVersion kNt{plat::kPlatformNt, 10, 0, 19045};
// Both systems share platform number 1 and major version 4 and differ in minor and build number.
// The library tests expect ZP_U98 names for 4.10 but ZP_U2K names for 4.0.
constexpr plat::OsVersion kWin98{1, 4, 10, 1998};
constexpr plat::OsVersion kWin95{1, 4, 0, 950};

// ---- command line and start ----

struct CommandLineCase {
  // Without the program name, which the test puts in front.
  std::vector<std::string> args;
  bool automatic;
  // -1 means that no usable port was given; 0 is a real value and selects USB.
  int port;
  std::string path;
  std::string mode;
  std::string title;  // "" when none given
};

// The rows fix the reading rules: a flag starts with "-" or "/", its letters may be in either
// case, and a number ends at the first character that is no digit, so "/ID=7x" gives 7. Mode text
// is "0" when no flag sets it.
TEST(UpdaterCommandLine, FlagsAsTheyCome) {
  const std::vector<CommandLineCase> cases = {
      {{"-a", "-id=3"}, true, 3, "", "0", ""},
      {{"/Auto"}, true, -1, "", "0", ""},
      {{"/A", "/ID=0", "/F=/tmp/x.s19", "/T=QBX Auto Firmware Upgrade"},
       true,
       0,
       "/tmp/x.s19",
       "0",
       "QBX Auto Firmware Upgrade"},
      {{"/a", "/m=4", "/Id=12"}, true, 12, "", "4", ""},
      // The port keeps no wrapped 16 bits: too large is no port at all.
      {{"/ID=70000"}, false, -1, "", "0", ""},
      {{"/ID=65536"}, false, -1, "", "0", ""},
      {{"/ID=32767"}, false, 32767, "", "0", ""},
      {{"/ID=7x"}, false, 7, "", "0", ""},
      {{"/ID="}, false, -1, "", "0", ""},
      // A path holding "ID=" sets only the path; plain words are no flags.
      {{"/F=C:\\ID=3\\x.s19", "A", "ID=4"}, false, -1, "C:\\ID=3\\x.s19", "0", ""},
      {{"/T=a title with blanks"}, false, -1, "", "0", "a title with blanks"},
      {{"/F=" + std::string(5000, 'p')}, false, -1, std::string(5000, 'p'), "0", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"QBXFirmwareUpdate"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const MyCommandLineInfo info = ParseCommandLine(argv);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(info.automatic, c.automatic);
    // Cut to 16 bits, 65536 would become 0, the USB port, and 70000 would become 4464. Both must
    // come out as -1, while 32767 is still accepted.
    EXPECT_EQ(info.port, c.port);
    EXPECT_EQ(info.firmwarePath, c.path);
    EXPECT_EQ(info.modeText, c.mode);
    // Holds because no row passes an empty "/T=": an empty title in the table stands for a missing
    // flag.
    EXPECT_EQ(info.titleGiven, !c.title.empty());
    EXPECT_EQ(info.title, c.title);
  }
}

TEST(UpdaterStart, ModeChoiceAndItsMessages) {
  TempDir dir;
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  MyCommandLineInfo automatic;
  automatic.automatic = true;
  EXPECT_EQ(ChooseStartDialog(automatic, dir.Path(), "T").dialog, StartDialog::kCommandLineAuto);
  EXPECT_EQ(presenter->Count(), 0u);  // the settings file is not even looked at

  // The folder is still empty here, so a start without the automatic flag has no settings file to
  // read and ends in a box under the title passed in.
  const MyCommandLineInfo none;
  EXPECT_EQ(ChooseStartDialog(none, dir.Path(), "My title").dialog, StartDialog::kNone);
  ASSERT_EQ(presenter->Count(), 1u);
  EXPECT_EQ(presenter->Requests()[0].text,
            "INI File [" + dir.Path() + "/Flash3.INI] not found.  Unable to continue.");
  EXPECT_EQ(presenter->Requests()[0].caption, "My title");

  struct ModeCase {
    std::string content;
    StartDialog dialog;
    std::string number;  // in the message, "" when none
  };
  // Mode is read as a leading number: "2x" counts as 2, and an empty or missing value as 0.
  // Numbers outside 1 to 4 give no dialog, and the message shows the number as read, not the text
  // of the file.
  const std::vector<ModeCase> cases = {
      {"[ApplicationSetup]\nMode=1\n", StartDialog::kAdapterChoice, ""},
      {"[ApplicationSetup]\nMode=2x\n", StartDialog::kSettingsFileAuto, ""},
      {"[ApplicationSetup]\nMode=3\n", StartDialog::kSmall, ""},
      {"[ApplicationSetup]\nMode=4\n", StartDialog::kSmallLogo, ""},
      {"[ApplicationSetup]\nMode=7\n", StartDialog::kNone, "7"},
      {"[ApplicationSetup]\nMode=\n", StartDialog::kNone, "0"},
      {"[ApplicationSetup]\nPort=1\n", StartDialog::kNone, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(dir / "Flash3.INI", c.content);
    // The presenter collects boxes over all rows, so each row compares with the count before it.
    const std::size_t before = presenter->Count();
    const StartChoice choice = ChooseStartDialog(none, dir.Path(), "T");
    EXPECT_EQ(choice.dialog, c.dialog);
    if (c.number.empty()) {
      EXPECT_EQ(presenter->Count(), before);
      // The path travels with the choice, so the dialog opened next reads the same file.
      EXPECT_EQ(choice.settingsFile, dir / "Flash3.INI");
    } else {
      ASSERT_EQ(presenter->Count(), before + 1);
      EXPECT_EQ(presenter->Requests().back().text,
                "INI File [" + dir.Path() +
                    "/Flash3.INI] found, but [Mode] variable not found or was set incorrectly [" +
                    c.number + "].  Unable to continue.");
    }
  }
  // A settings-file dialog takes ProgramName, or the initial title, not T=.
  WriteFile(dir / "Flash3.INI", "[ApplicationSetup]\nMode=2\n");
  EXPECT_EQ(ProgramTitle(dir / "Flash3.INI"), kDefaultTitle);
  WriteFile(dir / "Flash3.INI", "[ApplicationSetup]\nMode=2\nProgramName=Shop Flasher\n");
  EXPECT_EQ(ProgramTitle(dir / "Flash3.INI"), "Shop Flasher");
}

// A FIFO in the place of the settings file held the program at its start;
// it, and a link to an endless device, are a settings file not found.
TEST(UpdaterStart, ASettingsFileThatIsNoRegularFileIsNotFound) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  for (const auto& c : qbx::testing::kUnusableFiles) {
    if (c.kind == qbx::testing::UnusableFile::kHuge) continue;  // a regular file
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir / "Flash3.INI";
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, file, ""));
    const std::size_t before = presenter->Count();
    // Lives outside the lambda so that the result can be checked after the bounded call.
    StartChoice choice;
    // Opening a FIFO for reading blocks until a writer comes, and none does here. The time limit
    // turns such a hang into a failed check.
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), file, [&] {
      choice = ChooseStartDialog(MyCommandLineInfo(), dir.Path(), "T");
    }));
    EXPECT_EQ(choice.dialog, StartDialog::kNone);
    ASSERT_EQ(presenter->Count(), before + 1);
    EXPECT_EQ(presenter->Requests().back().text,
              "INI File [" + file + "] not found.  Unable to continue.");
  }
}

// ---- library choice and tag ----

TEST(UpdaterLibraries, ChoiceByModeTextPortAndSystem) {
  struct Case {
    std::string mode;
    int port;
    plat::OsVersion os;
    std::string name;
  };
  // Port 0 leads to a USB library, and 3, 12 and even -1 lead to the serial one. The system
  // matters for USB only: 98 with port 12 still gets ZP_H_I. A mode text that reads as the number
  // 4 drops the "_I", so "4x" does and "40" does not.
  const std::vector<Case> cases = {
      {"0", 0, kNt, "ZP_U2K_I.dll"},  {"4", 0, kNt, "ZP_U2K.dll"},
      {"4x", 0, kNt, "ZP_U2K.dll"},   {"40", 0, kNt, "ZP_U2K_I.dll"},
      {"2", 3, kNt, "ZP_H_I.dll"},    {"4", 3, kNt, "ZP_H.dll"},
      {"0", -1, kNt, "ZP_H_I.dll"},   {"0", 0, kWin98, "ZP_U98_I.dll"},
      {"4", 0, kWin98, "ZP_U98.dll"}, {"0", 0, kWin95, "ZP_U2K_I.dll"},
      {"", 0, kNt, "ZP_U2K_I.dll"},   {"0", 12, kWin98, "ZP_H_I.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " port " + std::to_string(c.port));
    const LibraryChoice choice = ChooseAutomaticLibrary(c.mode, c.port, c.os);
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(choice.port, c.port);
  }
  // The interactive dialogs use the names without "_I" and have no mode text to consult.
  EXPECT_EQ(ChooseInteractiveUsbLibrary(kNt), "ZP_U2K.dll");
  EXPECT_EQ(ChooseInteractiveUsbLibrary(kWin98), "ZP_U98.dll");
  EXPECT_EQ(ChooseInteractiveUsbLibrary(kWin95), "ZP_U2K.dll");
  // The real system is of the NT family: never the Windows 98 library.
  EXPECT_EQ(ChooseAutomaticLibrary("0", 0, plat::GetOsVersion()).name, "ZP_U2K_I.dll");
}

TEST(UpdaterLibraries, TagIsMonthDayYear) {
  std::tm date{};
  // tm_year counts from 1900 and tm_mon from 0, so 126, 0 and 5 must print as 01/05/26. Month and
  // day differ, so a swapped order would show.
  date.tm_year = 2026 - 1900;
  date.tm_mon = 0;
  date.tm_mday = 5;
  EXPECT_EQ(UpdateTag(kTagAutomatic, date), "_UP40_ 01/05/26");
  EXPECT_EQ(UpdateTag(kTagAdapterChoice, date), "_UP44_ 01/05/26");
  // Today's date is not known to the test, so only the shape of the tag is compared.
  EXPECT_THAT(UpdateTagNow(kTagAutomatic),
              ::testing::MatchesRegex("_UP40_ [0-9][0-9]/[0-9][0-9]/[0-9][0-9]"));
}

// ---- automatic runs over the fakes ----

// Points the loader at a folder of fakes and records their calls.
class FakeLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_ / "calls.log";
    setenv("FAKE_DOWNLOAD_LOG", log_.c_str(), 1);
    UseFakes("ok");
    // An empty script leaves the fake at its defaults: both calls return 0, progress runs 25, 50,
    // 100, and nothing is held.
    Script("");
    firmware_ = dir_ / "fw.s19";
    // The fake logs this path without opening it; the setup functions are what insist on an
    // existing file.
    WriteFile(firmware_, "S0030000FC\n");
  }
  // The environment belongs to the whole process, so without this a later test would inherit the
  // log and the script.
  void TearDown() override {
    unsetenv("FAKE_DOWNLOAD_LOG");
    unsetenv("FAKE_DOWNLOAD_SCRIPT");
  }
  static void UseFakes(const std::string& variant) {
    setenv("QBX_LIBRARY_PATH", (std::string(QBX_UPDATER_FAKES_DIR) + "/" + variant).c_str(), 1);
  }
  // The fake reads the variable afresh at each call, and more than once within one download, so
  // change it between runs and not during one.
  static void Script(const std::string& script) {
    setenv("FAKE_DOWNLOAD_SCRIPT", script.c_str(), 1);
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    // A run that fails before its first library call leaves no log at all, which counts as no
    // calls.
    std::string all = std::filesystem::exists(log_) ? ReadFile(log_) : "";
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      // Relies on the newline the fake writes after each call. For "a\nb\n" the position goes 0,
      // 2, 4 and the loop ends without an empty last entry.
      lines.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Ticks a run to its end as the dialog's timer would; the bar positions seen.
  static std::vector<int> RunToEnd(AutomaticRun& run) {
    // Holds only the positions the run passes to the callback; a tick that has nothing new to show
    // adds nothing.
    std::vector<int> bars;
    const auto record = [&bars](int position) { bars.push_back(position); };
    // The window's timer, ticking until the run says it ended; the bound is
    // only for a run that never ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
      if (run.OnTimer(record)) return bars;
      usleep(2000);
    }
    // Does not stop the test, so the caller still gets the positions seen so far and its own
    // checks add to the picture.
    ADD_FAILURE() << "the run never ended";
    return bars;
  }
  static bool StillLoaded(const std::string& name) {
    const std::string path = std::string(QBX_UPDATER_FAKES_DIR) + "/ok/" + name + ".so";
    // RTLD_NOLOAD yields a handle only for a library that is already in the process, so the
    // question does not load it. A handle that is returned adds a reference, and dlclose has to
    // give it back or the probe itself would keep the library in memory.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
  }

  TempDir dir_;
  std::string log_;
  std::string firmware_;
};

// Fills the setup by hand and so passes by the file checks of CommandLineSetup and
// SettingsFileSetup. The default mode "0" selects an "_I" library.
AutomaticSetup RunSetup(const std::string& path, int port, const std::string& mode = "0") {
  AutomaticSetup setup;
  setup.run = true;
  setup.title = "QBX Auto Firmware Upgrade";
  setup.firmwarePath = path;
  setup.port = port;
  setup.modeText = mode;
  return setup;
}

TEST_F(FakeLibraries, CommandLineRunCallsInOrderAndReportsSuccess) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  for (const auto& [mode, library] :
       std::vector<std::pair<std::string, std::string>>{{"0", "ZP_U2K_I"}, {"4", "ZP_U2K"}}) {
    // Starts each pass with an empty log, so the count of two calls refers to this run alone.
    std::filesystem::remove(log_);
    AutomaticRun run(AutomaticKind::kCommandLine, RunSetup(firmware_, 0, mode), kNt);
    // Construction starts nothing; the run gets going through the ticks of RunToEnd.
    EXPECT_FALSE(run.Active());
    const std::vector<int> bars = RunToEnd(run);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u) << library;
    EXPECT_EQ(calls[0], library + " InitializeCommunication 0 fresh");
    EXPECT_THAT(calls[1], ::testing::MatchesRegex(library + " BeginDownload " + firmware_ +
                                                  " _UP40_ [0-9]+/[0-9]+/[0-9]+"));
    EXPECT_TRUE(run.Succeeded());
    EXPECT_FALSE(run.Failed());
    // The bar follows the values the library reported, then goes back to 0.
    ASSERT_GE(bars.size(), 2u);
    // Only the last two positions are fixed. The fake reports its values without a pause, so 25
    // and 50 may go by between two ticks.
    EXPECT_EQ(bars[bars.size() - 2], 100);  // shown before the result box
    EXPECT_EQ(bars.back(), 0);
    // The return to 0 concerns the bar only; the run keeps the last value the library reported.
    EXPECT_EQ(run.Progress(), 100);
    EXPECT_FALSE(StillLoaded(library)) << "freed after the run";
  }
  const auto boxes = presenter->Requests();
  // Two passes with two boxes each: the library's own result first, then the updater's message.
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, "Fake result 0");  // the library's own
  EXPECT_EQ(boxes[1].text, kUpdatedText);
  EXPECT_EQ(boxes[1].caption, kUpdatedCaption);
  EXPECT_EQ(boxes[1].type, plat::kMbOk | plat::kMbIconWarning);
}

TEST_F(FakeLibraries, CommandLineFailuresEndInTheNotUpdatedBox) {
  struct Case {
    std::string variant;
    std::string script;
    int port;
    // The last text is the updater's closing box; the one before it tells what went wrong.
    std::vector<std::string> boxes;  // texts, in order
    // Parts of the logged lines, since the logged tag of a download holds the current date.
    std::vector<std::string> calls;
  };
  // "broken" cannot be loaded, and "nobegin" loads but lacks one entry point. Neither row expects
  // a call, so both functions must be found before the first one is used. With "init=1" the
  // download is never asked for, and with "begin=1027" it is asked for and fails.
  const std::vector<Case> cases = {
      {"broken",
       "",
       0,
       {"LoadLibrary( \"ZP_U2K_I.dll\" ) failed!\nUnable to continue.", kNotUpdatedText},
       {}},
      {"nobegin",
       "",
       0,
       {"Function [BeginDownload] not found in DLL [ZP_U2K_I.dll]!\nUnable to continue.",
        kNotUpdatedText},
       {}},
      {"ok",
       "init=1",
       0,
       {"Fake init failed", kNotUpdatedText},
       {"ZP_U2K_I InitializeCommunication 0 fresh"}},
      {"ok",
       "begin=1027",
       0,
       {"Fake result 1027", kNotUpdatedText},
       {"ZP_U2K_I InitializeCommunication 0 fresh", "BeginDownload"}},
      // No port given: the serial library with a port that does not exist.
      {"ok",
       "init=1",
       -1,
       {"Fake init failed", kNotUpdatedText},
       {"ZP_H_I InitializeCommunication -1 fresh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant + " " + c.script);
    std::filesystem::remove(log_);
    UseFakes(c.variant);
    Script(c.script);
    auto presenter = std::make_shared<ScriptedPresenter>();
    ScopedPresenter scope(presenter);
    AutomaticRun run(AutomaticKind::kCommandLine, RunSetup(firmware_, c.port), kNt);
    RunToEnd(run);
    EXPECT_TRUE(run.Failed());
    EXPECT_FALSE(run.Succeeded());
    std::vector<std::string> texts;
    for (const auto& box : presenter->Requests()) texts.push_back(box.text);
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(presenter->Requests().back().caption, kNotUpdatedCaption);
    if (texts.size() > 1) {
      // The updater puts its own title on a box about loading or a missing function. With the "ok"
      // fakes the first box comes from the library and carries the library's caption.
      EXPECT_EQ(presenter->Requests()[0].caption == "QBX Auto Firmware Upgrade", c.variant != "ok");
    }
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), c.calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_THAT(calls[i], HasSubstr(c.calls[i]));
  }
}

TEST_F(FakeLibraries, SettingsFileRunClosesQuietlyAndWarnsOfANewerUnit) {
  WriteFile(dir_ / "Flash3.INI", "[ApplicationSetup]\nMode=2\nPort=3\nDefaultFirmwareFile=" +
                                     firmware_ + "\nProgramName=Shop\n");
  // One setup serves all three scripts; each pass builds a new run from it.
  const AutomaticSetup setup = SettingsFileSetup(dir_ / "Flash3.INI");
  ASSERT_TRUE(setup.run);
  EXPECT_EQ(setup.port, 3);
  EXPECT_EQ(setup.title, "Shop");
  // This kind adds no closing box for success or failure. Result 12 is the one case here that
  // brings a second box, and a failed initialization leaves the library's box alone.
  for (const auto& [script, boxes] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"begin=12", {"Fake result 12", kDriverOlderText}},
           {"begin=0", {"Fake result 0"}},
           {"init=4", {"Fake init failed"}}}) {
    SCOPED_TRACE(script);
    std::filesystem::remove(log_);
    Script(script);
    auto presenter = std::make_shared<ScriptedPresenter>();
    ScopedPresenter scope(presenter);
    AutomaticRun run(AutomaticKind::kSettingsFile, setup, kNt);
    const std::vector<int> bars = RunToEnd(run);
    std::vector<std::string> texts;
    for (const auto& box : presenter->Requests()) texts.push_back(box.text);
    EXPECT_EQ(texts, boxes);
    if (texts.size() == 2) {
      EXPECT_EQ(presenter->Requests()[1].caption, "Shop");
    }
    EXPECT_EQ(run.Succeeded(), script == "begin=0");
    // Port 3 selects the serial library, and mode 2 keeps the "_I" in its name.
    EXPECT_THAT(Calls()[0], HasSubstr("ZP_H_I InitializeCommunication 3"));
  }
}

TEST_F(FakeLibraries, SettingsFileStartChecks) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  const std::string ini = dir_ / "Flash3.INI";
  WriteFile(ini, "[ApplicationSetup]\nMode=2\nDefaultFirmwareFile=" + dir_.Path() + "/gone.s19\n");
  // A named file that is missing stops the start with a box. The settings have no ProgramName, so
  // the default title serves as caption.
  EXPECT_FALSE(SettingsFileSetup(ini).run);
  ASSERT_EQ(presenter->Count(), 1u);
  EXPECT_EQ(presenter->Requests()[0].text,
            "INI File [" + ini +
                "] found, but the file in variable \"DefaultFirmwareFile\" does not exist.  Unable "
                "to continue.");
  EXPECT_EQ(presenter->Requests()[0].caption, kDefaultTitle);

  // Without the key: no box, the USB library, and the library finds no file.
  WriteFile(ini, "[ApplicationSetup]\nMode=2\n");
  const AutomaticSetup setup = SettingsFileSetup(ini);
  // A missing key is treated differently from a missing file: the run goes ahead with an empty
  // path and port 0.
  ASSERT_TRUE(setup.run);
  EXPECT_EQ(setup.port, 0);
  EXPECT_EQ(setup.firmwarePath, "");
  AutomaticRun run(AutomaticKind::kSettingsFile, setup, kNt);
  RunToEnd(run);
  // The two blanks before the tag enclose the empty path, which shows that it reached the library
  // unchanged.
  EXPECT_THAT(Calls(), ElementsAre("ZP_U2K_I InitializeCommunication 0 fresh",
                                   ::testing::StartsWith("ZP_U2K_I BeginDownload  _UP40_")));

  MyCommandLineInfo info;
  info.firmwarePath = dir_ / "missing.s19";
  EXPECT_FALSE(CommandLineSetup(info, "T").run);
  EXPECT_EQ(presenter->Requests().back().text, "Filename asked to burn [" + info.firmwarePath +
                                                   "] does not exist.  Unable to continue.");
}

// Port follows the rule of /ID=: a number above 32767, or no number, is no
// port (the serial library then finds none) rather than a wrapped one.
TEST(UpdaterSettingsFile, PortAsTheCommandLineReadsIt) {
  TempDir dir;
  const std::string ini = dir / "Flash3.INI";
  // 65539 is 65536 + 3, so a value cut to 16 bits would pass for COM3. An empty value counts like
  // a missing key and gives 0, the USB port, whereas an empty "/ID=" on the command line gives -1.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"Port=3\n", 3},
      {"Port=7x\n", 7},
      {"Port=32767\n", 32767},
      {"Port=32768\n", -1},
      {"Port=65539\n", -1},
      {"Port=COM3\n", -1},
      {"Port=-3\n", -1},
      {"Port=\n", 0},
  };
  for (const auto& [line, port] : cases) {
    SCOPED_TRACE(line);
    WriteFile(ini, "[ApplicationSetup]\nMode=2\n" + line);
    const AutomaticSetup setup = SettingsFileSetup(ini);
    // No firmware file is named in these settings, and that alone does not prevent a run.
    EXPECT_TRUE(setup.run);
    EXPECT_EQ(setup.port, port);
  }
}

// A firmware file that is a FIFO would hold the download library after it
// sent the adapter into its loader: refused before any library is loaded,
// as a file that does not exist.
TEST_F(FakeLibraries, AFirmwareFileThatIsNoRegularFileIsRefusedBeforeTheRun) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  const std::string fifo = dir_ / "fifo.s19";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string device = dir_ / "zero.s19";
  // A link to an endless device: a check that followed it and read to the end would never finish.
  ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
  const std::string ini = dir_ / "Flash3.INI";
  for (const std::string& path : {fifo, device}) {
    SCOPED_TRACE(path);
    MyCommandLineInfo info;
    info.firmwarePath = path;
    WriteFile(ini, "[ApplicationSetup]\nMode=2\nDefaultFirmwareFile=" + path + "\n");
    const std::size_t before = presenter->Count();
    // Bounded, so that a check that waits on the FIFO fails instead of hanging.
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), fifo, [&] {
      EXPECT_FALSE(CommandLineSetup(info, "T").run);
      EXPECT_FALSE(SettingsFileSetup(ini).run);
    }));
    std::vector<std::string> texts;
    for (const auto& box : presenter->Requests()) texts.push_back(box.text);
    // Drops the boxes of the previous path, leaving one from each of the two setups in the order
    // they were called.
    texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_THAT(texts, ElementsAre("Filename asked to burn [" + path +
                                       "] does not exist.  Unable to continue.",
                                   "INI File [" + ini +
                                       "] found, but the file in variable "
                                       "\"DefaultFirmwareFile\" does not exist.  Unable to "
                                       "continue."));
  }
  // Covers both paths: with no call in the log, no adapter can have been sent into its loader.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(FakeLibraries, ProgressThatStaysZeroNeverMovesTheBar) {
  Script("progress=0,0,0");
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  AutomaticRun run(AutomaticKind::kSettingsFile, RunSetup(firmware_, 0, "2"), kNt);
  // Even the closing return to 0 is absent: a bar that never left 0 gets no position at all.
  EXPECT_TRUE(RunToEnd(run).empty());
}

TEST_F(FakeLibraries, EachRunLoadsTheLibraryAfresh) {
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  for (int i = 0; i < 2; ++i) {
    // The run is local to the loop body, so the first one is gone before the second begins.
    AutomaticRun run(AutomaticKind::kSettingsFile, RunSetup(firmware_, 0, "2"), kNt);
    RunToEnd(run);
  }
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  // Index 2 is the second run's first call. The fake marks its first use in a variable that only a
  // new load resets, so a library kept in memory would log "reused" here.
  EXPECT_EQ(calls[2], "ZP_U2K_I InitializeCommunication 0 fresh");
}

// ---- interactive ----

TEST(UpdaterInteractive, FileStateLooks) {
  const Rgb green{0, 255, 0}, red{255, 0, 0}, white{255, 255, 255}, black{0, 0, 0};
  struct Case {
    FileState state;
    InteractiveKind kind;
    bool showPath;
    Rgb background, text;
    bool update;
  };
  // Only a valid file enables Update. An invalid one turns the field red; the first two kinds also
  // hide its path, with red text on red, while the logo dialog shows it in black. No file at all
  // is white, not red.
  const std::vector<Case> cases = {
      {FileState::kValid, InteractiveKind::kAdapterChoice, true, green, black, true},
      {FileState::kNone, InteractiveKind::kAdapterChoice, false, white, black, false},
      {FileState::kInvalid, InteractiveKind::kAdapterChoice, false, red, red, false},
      {FileState::kInvalid, InteractiveKind::kSmall, false, red, red, false},
      {FileState::kInvalid, InteractiveKind::kSmallLogo, true, red, black, false},
      {FileState::kNone, InteractiveKind::kSmallLogo, true, white, black, false},
  };
  for (const auto& c : cases) {
    const FileStateLook look = LookOf(c.state, c.kind);
    SCOPED_TRACE(static_cast<int>(c.state));
    EXPECT_EQ(look.showPath, c.showPath);
    EXPECT_EQ(look.background, c.background);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.updateEnabled, c.update);
    // The button is the default one exactly when it is enabled, so both are checked against the
    // same column.
    EXPECT_EQ(look.updateIsDefault, c.update);
  }
  // Entries are filled with blanks to 35 characters: this name has 16 and gets 19 more, the next
  // one has 33 and gets two.
  EXPECT_EQ(PaddedEntryText("USB - QBX Sirius").size(), 35u);
  EXPECT_EQ(PaddedEntryText("Serial - QBX Rigel RF Remote Unit"),
            "Serial - QBX Rigel RF Remote Unit  ");
}

TEST(UpdaterInteractive, DefaultEntryAndPortTexts) {
  TempDir dir;
  const std::string ini = dir / "Flash3.INI";
  WriteFile(ini, "[ApplicationSetup]\nMode=1\n");
  // A missing key gives entry 2 and is written back, as the next check shows.
  EXPECT_EQ(ReadDefaultQbx(ini), 2);
  EXPECT_EQ(ReadSetting(ini, kSetupSection, "DefaultQBX"), "2");
  // 9 and -1 lie outside the list and are read as 2, yet the file keeps them: only a missing key
  // causes a write.
  for (const auto& [value, index] :
       std::vector<std::pair<std::string, int>>{{"0", 0}, {"3", 3}, {"9", 2}, {"-1", 2}}) {
    WriteFile(ini, "[ApplicationSetup]\nMode=1\nDefaultQBX=" + value + "\n");
    const std::string before = ReadFile(ini);
    EXPECT_EQ(ReadDefaultQbx(ini), index) << value;
    EXPECT_EQ(ReadFile(ini), before) << "nothing written for " << value;
  }
  // The number after "COM" is taken whole, so COM12 is 12 and not 1. "USB" has no number and gives
  // 0, the value that stands for USB elsewhere.
  EXPECT_EQ(PortOfText("COM12"), 12);
  EXPECT_EQ(PortOfText("COM3"), 3);
  EXPECT_EQ(PortOfText("USB"), 0);
}

TEST(UpdaterInteractive, ComPortsListedWithoutOpeningAny) {
  const std::string dos = qbx::testing::TestWindowsDirectory() + "/dosdevices";
  std::filesystem::create_directories(dos);
  TempDir dir;
  // COM12: a simulator's socket; COM3: a character device; COM5 leads nowhere;
  // COM7 is a plain file.
  const std::string socketPath = dir / "com12.sock";
  // Non-blocking, so that the accept at the end returns at once when nobody has connected.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on a connection attempt would succeed and wait in the queue, where the accept below
  // would find it.
  ASSERT_EQ(listen(listener, 4), 0);
  std::filesystem::create_symlink(socketPath, dos + "/com12");
  std::filesystem::create_symlink("/dev/null", dos + "/com3");
  std::filesystem::create_symlink(dir / "gone", dos + "/com5");
  WriteFile(dir / "plain", "");
  std::filesystem::create_symlink(dir / "plain", dos + "/com7");

  // The order is by number: as text, COM12 would come before COM3. The dangling link and the plain
  // file are left out.
  EXPECT_THAT(ComPortList(), ElementsAre("COM3", "COM12"));
  // Nobody knocked at the simulator's door.
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  // EAGAIN means an empty queue; another error would say nothing about whether the port had been
  // opened.
  EXPECT_EQ(errno, EAGAIN);
  close(listener);
}

class InteractiveFixture : public FakeLibraries {
 protected:
  void SetUp() override {
    FakeLibraries::SetUp();
    // Only the name is set. A test has to write the file before it calls Model.
    ini_ = dir_ / "Flash3.INI";
  }
  // Init reads the settings, so later changes to the file call for a new model. The port list is
  // fixed here, which keeps the tests independent of the machine's own ports.
  InteractiveModel Model(InteractiveKind kind = InteractiveKind::kAdapterChoice) {
    InteractiveModel model(kind, ini_, dir_.Path(), {"COM1", "COM12"}, kNt);
    model.Init();
    return model;
  }
  std::string ini_;
};

TEST_F(InteractiveFixture, StartAndSelectionFollowTheSettings) {
  // Two entries have a section of their own, one with an existing file and one with a missing
  // file; DefaultQBX is left out on purpose.
  WriteFile(ini_,
            "[ApplicationSetup]\nMode=1\n[WriteQBXSiriusUSB]\nDefaultFirmwareFile=" + firmware_ +
                "\n[WriteQBXRigelRF]\nDefaultFirmwareFile=" + dir_.Path() + "/gone.s19\n");
  InteractiveModel model = Model();
  EXPECT_EQ(model.Title(), kDefaultTitle);
  EXPECT_EQ(model.Index(), 2);
  EXPECT_EQ(ReadSetting(ini_, kSetupSection, "DefaultQBX"), "2");
  EXPECT_THAT(model.PortItems(), ElementsAre("USB"));
  EXPECT_EQ(model.State(), FileState::kValid);
  EXPECT_EQ(model.Path(), firmware_);
  EXPECT_EQ(model.EntryTexts()[2], PaddedEntryText("USB - QBX Sirius"));

  // The entry brings its own ports and its own file. That file is missing, so the path is emptied
  // rather than kept from the previous entry.
  model.SelectEntry(1);
  EXPECT_THAT(model.PortItems(), ElementsAre("COM1", "COM12"));
  EXPECT_EQ(model.State(), FileState::kInvalid);
  EXPECT_EQ(model.Path(), "");
  EXPECT_FALSE(model.Look().updateEnabled);

  // A request is built whatever the state of the file; here the entry's file is invalid and Update
  // is disabled.
  const RunRequest serial = model.MakeRunRequest("COM12");
  EXPECT_EQ(serial.library, "ZP_H.dll");
  EXPECT_EQ(serial.port, 12);
  EXPECT_THAT(serial.tag, ::testing::StartsWith("_UP44_ "));
  // Entry 0 is a USB adapter too, so the port goes back to 0 and the serial library is dropped.
  model.SelectEntry(0);
  EXPECT_EQ(model.MakeRunRequest("USB").library, "ZP_U2K.dll");
  EXPECT_EQ(model.MakeRunRequest("USB").port, 0);

  // The small dialogs: the one adapter, the path shown even when missing.
  WriteFile(ini_, "[ApplicationSetup]\nMode=4\nDefaultFirmwareFile=C:\\nowhere\\x.s19\n");
  InteractiveModel logo = Model(InteractiveKind::kSmallLogo);
  EXPECT_THAT(logo.EntryTexts(), ElementsAre(kDefaultAdapterName));
  EXPECT_EQ(logo.State(), FileState::kInvalid);
  EXPECT_EQ(logo.Path(), "C:\\nowhere\\x.s19");
  EXPECT_TRUE(logo.Look().showPath);
  // The small dialog shares the tag of the automatic runs; only the adapter choice uses _UP44_.
  EXPECT_THAT(logo.MakeRunRequest("USB").tag, ::testing::StartsWith("_UP40_ "));
  EXPECT_FALSE(logo.MakeRunRequest("USB").remember);
}

TEST_F(InteractiveFixture, SelectFirmwareFileStartFolderAndFilter) {
  std::filesystem::create_directories(dir_ / "images");
  WriteFile(ini_, "[ApplicationSetup]\nMode=1\nPath=" + dir_.Path() + "/images\n");
  InteractiveModel model = Model();
  apps::ScriptedFileChooser chooser;
  // An empty answer plays the user who cancels the file dialog.
  chooser.Push(std::nullopt);
  model.SelectFirmwareFile(chooser);
  EXPECT_EQ(model.State(), FileState::kInvalid);  // cancel changes nothing
  chooser.Push(dir_ / "images/APP.S19");
  model.SelectFirmwareFile(chooser);
  EXPECT_EQ(model.State(), FileState::kValid);
  EXPECT_EQ(model.Path(), dir_ / "images/APP.S19");
  const auto asked = chooser.Requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].request.title, "Open Varnholt Protocol Adapter (QBX) Firmware File");
  EXPECT_EQ(asked[0].request.initialPath, dir_ / "images");
  // File names are case-sensitive here, so the filter has to list both spellings.
  EXPECT_THAT(asked[0].request.filter, HasSubstr("*.S19"));
  EXPECT_THAT(asked[0].request.filter, HasSubstr("*.s19"));

  // The start folder is the first that exists of three: the folder of the current file, the Path
  // setting, the folder passed in. Both kinds of slash separate folder and name.
  EXPECT_EQ(SelectStartFolder(dir_.Path() + "\\fw.s19", ini_, "/cur"), dir_.Path());
  EXPECT_EQ(SelectStartFolder(dir_ / "fw.s19", ini_, "/cur"), dir_.Path());
  EXPECT_EQ(SelectStartFolder(dir_ / "nofolder/fw.s19", ini_, "/cur"), dir_ / "images");
  WriteFile(ini_, "[ApplicationSetup]\nPath=" + firmware_ + "\n");  // a file, not a folder
  EXPECT_EQ(SelectStartFolder("", ini_, "/cur"), "/cur");
}

TEST_F(InteractiveFixture, ExitAsksOnlyWhenTheStoredFileDiffers) {
  const std::string other = dir_ / "other.s19";
  // The stored file has to exist, so that the question comes from the difference in name and not
  // from a missing file.
  WriteFile(other, "");
  struct Case {
    std::string stored;  // "" when the section has no DefaultFirmwareFile
    std::vector<int> answers;
    int boxes;
    bool written;
    bool refuseWrites = false;
  };
  // With nothing stored, nothing is asked. Cancel ends after the question. OK leads to a second
  // box that reports the outcome, so those rows need two answers, also when the write is refused.
  const std::vector<Case> cases = {
      {"", {}, 0, false},
      {other, {plat::kIdCancel}, 1, false},
      {other, {plat::kIdOk, plat::kIdOk}, 2, true},
      {other, {plat::kIdOk, plat::kIdOk}, 2, false, true},
  };
  for (const auto& c : cases) {
    WriteFile(ini_, "[ApplicationSetup]\nMode=1\nDefaultQBX=3\n" +
                        (c.stored.empty()
                             ? std::string()
                             : "[WriteQBXSiriusSerial]\nDefaultFirmwareFile=" + c.stored + "\n"));
    InteractiveModel model = Model();
    apps::ScriptedFileChooser chooser;
    // The choice replaces the path held by the model, so it now differs from the stored one;
    // DefaultQBX=3 makes WriteQBXSiriusSerial the section concerned.
    chooser.Push(firmware_);
    model.SelectFirmwareFile(chooser);
    auto presenter = std::make_shared<ScriptedPresenter>(std::initializer_list<int>{});
    for (int a : c.answers) presenter->Push(a);
    ScopedPresenter scope(presenter);
    // Static because the hook below captures nothing. Its initializer runs only once, so the value
    // is assigned again for each row.
    static bool refuse = false;
    refuse = c.refuseWrites;
    const auto oldHook =
        plat::detail::SetReplaceFileHook([](const std::string&) { return !refuse; });
    const std::string before = ReadFile(ini_);
    model.ConfirmExit();
    // Put back before the first ASSERT: a failing one leaves the test at once and would otherwise
    // leave the hook in place for the tests that follow.
    plat::detail::SetReplaceFileHook(oldHook);
    const auto boxes = presenter->Requests();
    ASSERT_EQ(boxes.size(), static_cast<std::size_t>(c.boxes));
    if (c.boxes > 0) {
      EXPECT_EQ(boxes[0].text, "Filename for QBX \"WriteQBXSiriusSerial\" has changed to \"" +
                                   firmware_ + "\".  Save to INI file \"" + ini_ +
                                   "\" for future use?");
      EXPECT_EQ(boxes[0].type, plat::kMbOkCancel | plat::kMbIconWarning);
    }
    if (c.boxes == 2) {
      EXPECT_THAT(boxes[1].text, ::testing::StartsWith(c.refuseWrites ? "FAILURE:  Unable to set "
                                                                        "Section"
                                                                      : "SUCCESS:  Section"));
    }
    EXPECT_EQ(ReadSetting(ini_, "WriteQBXSiriusSerial", "DefaultFirmwareFile"),
              c.written ? firmware_ : c.stored);
    if (!c.written) {
      // Compares the whole file, so a change to some other key would be noticed as well.
      EXPECT_EQ(ReadFile(ini_), before);
    }
  }
}

TEST_F(InteractiveFixture, AChosenPathWithALineFeedIsNotSaved) {
  const std::string other = dir_ / "other.s19";
  WriteFile(ini_, "[ApplicationSetup]\nDefaultQBX=3\n[WriteQBXSiriusSerial]\nDefaultFirmwareFile=" +
                      other + "\n");
  WriteFile(other, "");
  InteractiveModel model = Model();
  apps::ScriptedFileChooser chooser;
  // Written as it stands, this value would spread over several lines, with a section header and a
  // Mode key among them.
  chooser.Push(dir_.Path() + "/evil\n[ApplicationSetup]\nMode=2\n.s19");
  model.SelectFirmwareFile(chooser);
  auto presenter = std::make_shared<ScriptedPresenter>(std::initializer_list<int>{plat::kIdOk});
  ScopedPresenter scope(presenter);
  const std::string before = ReadFile(ini_);
  model.ConfirmExit();
  // The question still appears and is answered with OK; the refusal comes at the write and is
  // reported in the second box.
  ASSERT_EQ(presenter->Count(), 2u);
  EXPECT_THAT(presenter->Requests()[1].text, ::testing::StartsWith("FAILURE:"));
  EXPECT_EQ(ReadFile(ini_), before);
}

// Records what a run tells its dialog.
class RecordingView : public InteractiveRunView {
 public:
  void SetButtonsEnabled(bool enabled) override { Add(enabled ? "enable" : "disable"); }
  void SetBar(int position) override { Add("bar " + std::to_string(position)); }
  void RunEnded(bool succeeded) override {
    // Comes before the lock below because Add takes the same mutex, which is not recursive. It
    // also puts the last event into the list before the waiting test can wake up.
    Add(succeeded ? "ended ok" : "ended failed");
    std::lock_guard<std::mutex> lk(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> WaitForEnd() {
    std::unique_lock<std::mutex> lk(mutex_);
    // The condition covers a run that ended before the wait began, and a wake-up without cause.
    // There is no time limit: the wait lasts until RunEnded is called.
    cv_.wait(lk, [this] { return ended_; });
    // Reset together with the event list, so the same view can serve the next run.
    ended_ = false;
    return std::exchange(events_, {});
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lk(mutex_);
    events_.push_back(std::move(event));
  }
  // Guards ended_ and events_, which are written by the run's callbacks and read by the test.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::vector<std::string> events_;
};

TEST_F(InteractiveFixture, RunsRememberOnlyASuccess) {
  WriteFile(ini_, "[ApplicationSetup]\nMode=1\nDefaultQBX=3\n");
  InteractiveModel model = Model();
  apps::ScriptedFileChooser chooser;
  chooser.Push(firmware_);
  model.SelectFirmwareFile(chooser);
  auto presenter = std::make_shared<ScriptedPresenter>();
  ScopedPresenter scope(presenter);
  // Declared before the run that reports to it, so it is destroyed after it.
  RecordingView view;
  InteractiveRun run(view);

  Script("init=1");
  const std::string before = ReadFile(ini_);
  ASSERT_TRUE(run.Start(model.MakeRunRequest("COM12")));
  // The first 0 is set at the start and the second at the end; initialization fails, so no
  // progress comes between them.
  EXPECT_THAT(view.WaitForEnd(),
              ElementsAre("disable", "bar 0", "bar 0", "enable", "ended failed"));
  // The end is reported from within the run, so the test waits for the run to be finished before
  // it looks at the file and at Busy.
  run.Join();
  EXPECT_EQ(ReadFile(ini_), before);
  EXPECT_FALSE(run.Busy());

  Script("progress=0,40,100");
  ASSERT_TRUE(run.Start(model.MakeRunRequest("COM12")));
  // The library's own 0 adds no event, since the bar already stands there; 40 and 100 are passed
  // on.
  EXPECT_THAT(view.WaitForEnd(),
              ElementsAre("disable", "bar 0", "bar 40", "bar 100", "bar 0", "enable", "ended ok"));
  run.Join();
  // Success stores the file in the section of the chosen entry, the same place the model reads it
  // from at the next start.
  EXPECT_EQ(ReadSetting(ini_, "WriteQBXSiriusSerial", "DefaultFirmwareFile"), firmware_);
  EXPECT_EQ(ReadSetting(ini_, kSetupSection, "DefaultQBX"), "3");
  EXPECT_THAT(Calls(), ::testing::Contains("ZP_H InitializeCommunication 12 fresh"));

  // A library that cannot be loaded: its box, and the dialog stays usable.
  UseFakes("broken");
  ASSERT_TRUE(run.Start(model.MakeRunRequest("COM12")));
  // No "disable" comes first: the library is loaded before the buttons are touched. The closing
  // steps are the same as for a run that got further.
  EXPECT_THAT(view.WaitForEnd(), ElementsAre("bar 0", "enable", "ended failed"));
  run.Join();
  EXPECT_EQ(presenter->Requests().back().text,
            "Error:  LoadLibrary( \"ZP_H.dll\" ) failed!\nUnable to flash new firmware.");
  EXPECT_EQ(presenter->Requests().back().caption, kDefaultTitle);
}

}  // namespace
}  // namespace qbx::updater
