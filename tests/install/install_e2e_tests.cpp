// The installation as a user meets it: the build installed into a scratch
// prefix, the test's Windows directory made by the installed
// qbx-setup-windows-dir from the installed sample, then every console
// companion run from the installation and every program's first window
// opened against that directory. Nothing may complain about a missing or
// unreadable INI value or registry value on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/lkt_dialog.h"
#include "ini_mender_dlg.h"
#include "main_window.h"
#include "pages.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/process.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/system_info.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/testing/temp_dir.h"
#include "qbx_options_dlg.h"
#include "sim_process.h"

namespace qbx::install {
namespace {

namespace fs = std::filesystem;
using qbx::testing::ReadFile;
using qbx::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What a complaint about the machine's files looks like: a box (standard
// error without a presenter) or the RP1210 discovery's INI lines.
void ExpectNoComplaint(const e2e::ProgramRun& run) {
  EXPECT_THAT(run.err, Not(HasSubstr("[message box]")));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("INI Error")));
}

std::string RegistryText(plat::RegRoot root, const char* key, const char* value) {
  plat::RegKey k;
  if (plat::RegOpenKey(root, key, plat::RegAccess::kRead, &k) != plat::kErrorSuccess) return "";
  char data[1000] = {};
  std::uint32_t size = sizeof data - 1;
  if (plat::RegQueryValue(k, value, nullptr, data, &size) != plat::kErrorSuccess) return "";
  plat::RegCloseKey(&k);
  return std::string(data, size).c_str();
}

bool Executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

class Installed : public ::testing::Test {
 protected:
  // One installation per test program run; ctest runs each test on its own.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qbxinstall.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    prefix_ = pattern;
    const std::string command = std::string("'") + QBX_CMAKE_COMMAND + "' --install '" +
                                QBX_BUILD_DIR + "' --prefix '" + prefix_ + "' >'" + prefix_ +
                                ".log' 2>&1";
    installed_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(prefix_, ec);
    fs::remove(prefix_ + ".log", ec);
  }

  void SetUp() override {
    ASSERT_TRUE(installed_) << "cmake --install failed (is everything built?):\n"
                            << ReadFile(prefix_ + ".log");
    windir_ = plat::WindowsDirectory();
    // The installed libraries only. An installed program finds them through
    // the platform library's run path; under a sanitizer its runtime makes
    // every dlopen, whose search then lacks that run path, so they are named.
    if (QBX_SANITIZED) {
      ::setenv("QBX_LIBRARY_PATH", (prefix_ + "/lib/qbx").c_str(), 1);
    } else {
      ::unsetenv("QBX_LIBRARY_PATH");
    }
    const e2e::ProgramRun setup = e2e::RunProgramIn({Bin("qbx-setup-windows-dir")}, "", 30000);
    ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
    fs::create_directories(work_);
  }

  static std::string Bin(const std::string& name) { return prefix_ + "/bin/" + name; }
  e2e::ProgramRun Run(std::vector<std::string> argv, int timeoutMs = 60000) const {
    argv[0] = Bin(argv[0]);
    return e2e::RunProgramIn(argv, work_, timeoutMs);
  }

  static inline std::string prefix_;
  static inline bool installed_ = false;
  std::string windir_;
  std::string work_ = plat::WindowsDirectory() + "/work";
};

TEST_F(Installed, TreeSampleAndHeaders) {
  for (const char* file : {"bin/VHDiagnostics",
                           "bin/LinkTestKit",
                           "bin/IniMender",
                           "bin/QBXOptions",
                           "bin/QBXFirmwareUpdate",
                           "bin/Help/VHDiagnostics.pdf",
                           "bin/Help/QBXOptions.pdf",
                           "bin/vhdiag_snapshot",
                           "bin/linktest_console",
                           "bin/inimender_console",
                           "bin/qbxoptions_console",
                           "bin/qbxfirmwareupdate_console",
                           "bin/qbx-help-viewer",
                           "bin/qbx-setup-windows-dir",
                           "lib/qbx/VH121032.so",
                           "lib/qbx/libqbxplatform.so",
                           "include/qbx/rp1210/rp1210_exports.h",
                           "include/qbx/rp1210/rp1210_api.h",
                           "lib/udev/rules.d/60-qbx-adapter.rules",
                           "share/qbx/windows/RP121032.INI",
                           "share/qbx/windows/VH121032.INI",
                           "share/qbx/windows/VH_QBX32.ini",
                           "share/qbx/windows/registry/HKEY_LOCAL_MACHINE.reg",
                           "share/qbx/windows/registry/HKEY_CLASSES_ROOT.reg"}) {
    EXPECT_TRUE(fs::exists(prefix_ + "/" + file)) << file;
  }

  // The registry names the installed updater and help viewer.
  EXPECT_EQ(RegistryText(plat::RegRoot::kLocalMachine,
                         "SOFTWARE\\Varnholt Group Products\\FirmwareUpdater", "ReflashPath"),
            Bin("QBXFirmwareUpdate"));
  EXPECT_EQ(RegistryText(plat::RegRoot::kLocalMachine,
                         "SOFTWARE\\Varnholt Group Products\\FirmwareUpdater", "UpdateFirmware"),
            "1");
  EXPECT_EQ(RegistryText(plat::RegRoot::kClassesRoot, "Software\\Adobe\\Acrobat\\Exe", nullptr),
            "\"" + Bin("qbx-help-viewer") + "\"");

  // A second run keeps what is there, changed or not.
  WriteFile(windir_ + "/VH_QBX32.ini", "[QBXInformation1]\nQBXParams=COM4\n");
  const e2e::ProgramRun again = e2e::RunProgramIn({Bin("qbx-setup-windows-dir")}, "", 30000);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("kept (it exists): " + windir_ + "/VH121032.INI"));
  EXPECT_EQ(ReadFile(windir_ + "/VH_QBX32.ini"), "[QBXInformation1]\nQBXParams=COM4\n");

  // A plain C client and a C++ one compile against the installed headers.
  const std::string c = work_ + "/client.c";
  WriteFile(c,
            "#include <qbx/rp1210/rp1210_exports.h>\n"
            "int main(void) { char text[80]; return RP1210_GetErrorMsg(134, text); }\n");
  EXPECT_EQ(std::system(("cc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'" +
                         prefix_ + "/include' '" + c + "'")
                            .c_str()),
            0);
  const std::string cpp = work_ + "/client.cpp";
  WriteFile(cpp,
            "#include <qbx/rp1210/rp1210_api.h>\n"
            "int main() { return qbx::rp1210::ConnectFailed(RP1210_ClientConnect(0, 150, "
            "qbx::rp1210::kProtocolJ1939, 0, 0, 0)) ? 1 : 0; }\n");
  EXPECT_EQ(std::system(("c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I'" +
                         prefix_ + "/include' '" + cpp + "'")
                            .c_str()),
            0);
}

TEST_F(Installed, CompanionsAnswerHelpAndTheirFirstQuestion) {
  for (const char* name : {"vhdiag_snapshot", "linktest_console", "inimender_console",
                           "qbxoptions_console", "qbxfirmwareupdate_console"}) {
    SCOPED_TRACE(name);
    const e2e::ProgramRun help = Run({name, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_THAT(help.out, StartsWith(std::string("usage: ") + name));
    EXPECT_EQ(help.err, "");
  }

  e2e::ProgramRun run = Run({"inimender_console", "--check"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("agree"));
  ExpectNoComplaint(run);

  run = Run({"qbxoptions_console", "--show"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "J1939 Fast Transport Layer: On (Default)\n"
            "Automatic Firmware Update: 1 - On,  Yes/No Prompt for Update (Default)\n");
  ExpectNoComplaint(run);

  // The adapter of the sample's device 150, serving the demonstration truck.
  e2e::SimProcess sim({"--usb", "qbx0", "--vehicle", QBX_SIM_VEHICLES_DIR "/demo_truck.txt"});
  ASSERT_TRUE(sim.Started());
  run = Run({"linktest_console", "--vendor", "VH121032", "--device", "150", "--protocol", "J1939"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ExpectNoComplaint(run);

  run = Run({"vhdiag_snapshot", "--out", work_ + "/snapshot"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(ReadFile(work_ + "/snapshot/decoded-data.txt"), HasSubstr("1V9HT7A41RN204815"));
  ExpectNoComplaint(run);
}

// The programs' first windows, as their mains open them, with every box they
// would show caught by a scripted presenter.
TEST_F(Installed, ProgramsOpenTheirFirstWindow) {
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope(boxes);
  {
    diagnostics::DiagnosticsProgram program(diagnostics::StartPaths::Resolve(work_));
    diagnostics::CVHDiagnosticsDlg dialog(program);
    dialog.show();
    EXPECT_EQ(dialog.connectPage()->vendorBox()->currentText(), "VH121032 - QBX Rigel/Sirius USB");
    EXPECT_EQ(dialog.connectPage()->deviceBox()->currentText(), "150, QBX Sirius USB, USB");
    EXPECT_EQ(dialog.connectPage()->deviceBox()->count(), 3);
    EXPECT_EQ(program.ctx.statusLog->Text(), "");
  }
  {
    rp1210client::CRP1210Client client;
    client.SetProgramTitle(linktest::kProgramTitle);
    linktest::CLKTDlg dialog(
        client, linktest::IniMenderLauncher("/nonexistent", [](const std::vector<std::string>&) {
          return plat::ProcessStartResult{};
        }));
    dialog.Initialize(plat::GetOsVersion().major);
    EXPECT_EQ(dialog.VendorCombo()->currentText(), "VH121032 - QBX");
    EXPECT_EQ(dialog.DeviceCombo()->count(), 3);
    EXPECT_EQ(dialog.ProtocolCombo()->count(), 2);
    EXPECT_TRUE(dialog.RunTestButton()->isEnabled());
  }
  {
    config::CIniMenderDlg dialog(windir_);
    auto* current = dialog.findChild<QPlainTextEdit*>("currentLineEdit");
    auto* proposed = dialog.findChild<QPlainTextEdit*>("proposedLineEdit");
    ASSERT_TRUE(current != nullptr && proposed != nullptr);
    EXPECT_EQ(current->toPlainText(), "[RP1210Support]\nAPIImplementations=VH121032");
    EXPECT_EQ(proposed->toPlainText(), current->toPlainText());
  }
  {
    config::CQBXOptionsDlg dialog(windir_);
    EXPECT_FALSE(dialog.Controller().EndAfterStart());
    EXPECT_TRUE(dialog.Controller().LevelEnabled());
    EXPECT_EQ(dialog.Controller().StoredLevel(), 1);
  }
  std::vector<std::string> texts;
  for (const auto& request : boxes->Requests()) texts.push_back(request.text);
  EXPECT_THAT(texts, ::testing::IsEmpty());

  // The updater as the firmware offer starts it: the installed program the
  // registry names, in its automatic mode. No adapter is there, so it ends
  // with its result box; what counts is that it got that far.
  const std::string updater =
      RegistryText(plat::RegRoot::kLocalMachine,
                   "SOFTWARE\\Varnholt Group Products\\FirmwareUpdater", "ReflashPath");
  ASSERT_TRUE(Executable(updater)) << updater;
  WriteFile(work_ + "/fw.s19", "S0030000FC\n");
  const e2e::ProgramRun run = e2e::RunProgramIn(
      {updater, "/A", "/ID=0", "/F=" + work_ + "/fw.s19", "/T=QBX Auto Firmware Upgrade"}, work_,
      60000);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("QBX Firmware Update Error: Your firmware was not updated..."));
  EXPECT_THAT(run.err, Not(HasSubstr("LoadLibrary")));
}

}  // namespace
}  // namespace qbx::install
