// QBXFirmwareUpdate as a process, offscreen and without a presenter, from a copy
// in a folder of its own beside the platform library, over the fake download
// libraries: exit status, the boxes on standard error, the working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"

namespace qbx::updater {
namespace {

using qbx::testing::ReadFile;
using qbx::testing::TempDir;
using qbx::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The settings travel through the environment of the test process, which the started programs
// inherit, so a test changes a variable before it calls Run.
class UpdaterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(programDir_);
    // copy_file throws when a built file is missing, so a test then fails in SetUp and not with a
    // puzzling exit status.
    for (const char* file : {"QBXFirmwareUpdate", "libqbxplatform.so"}) {
      fs::copy_file(e2e::OutputProgram(file), programDir_ + "/" + file);
    }
    fs::create_directories(work_);
    image_ = work_ + "/APP.S19";
    WriteFile(image_, "S0030000FC\n");
    log_ = dir_ / "calls.log";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QBX_LIBRARY_PATH", QBX_UPDATER_FAKES_DIR "/ok", 1);
    setenv("FAKE_DOWNLOAD_LOG", log_.c_str(), 1);
    setenv("FAKE_DOWNLOAD_SCRIPT", "", 1);
  }
  void TearDown() override {
    // The environment outlives the fixture, and a later test in this process would otherwise start
    // with these values.
    for (const char* name :
         {"QT_QPA_PLATFORM", "QBX_LIBRARY_PATH", "FAKE_DOWNLOAD_LOG", "FAKE_DOWNLOAD_SCRIPT"}) {
      unsetenv(name);
    }
  }
  // The list is taken by value, so putting the program's path in front as its first argument
  // leaves the caller's list alone.
  e2e::ProgramRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), programDir_ + "/QBXFirmwareUpdate");
    return e2e::RunProgramIn(args, work_, 60000);
  }
  // A log that was never created reads as empty, so a test can compare with "" to show that no
  // fake was called.
  std::string Calls() const { return fs::exists(log_) ? ReadFile(log_) : ""; }

  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of declaration.
  TempDir dir_;
  std::string programDir_ = dir_ / "program";
  std::string work_ = dir_ / "work";
  std::string image_;
  std::string log_;
};

TEST_F(UpdaterProgram, CommandLineModeExitsByItsResult) {
  e2e::ProgramRun run = Run({"/A", "/ID=0", "/F=" + image_, "/T=QBX Auto Firmware Upgrade"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Your firmware has been successfully updated."));
  EXPECT_THAT(Calls(), HasSubstr("ZP_U2K_I BeginDownload " + image_ + " _UP40_ "));

  // The options also work with a dash and in lower case. This script makes the download fail, and
  // it stays set for the third run, which is told apart by its own message.
  setenv("FAKE_DOWNLOAD_SCRIPT", "begin=6", 1);
  run = Run({"-a", "-id=0", "-f=" + image_, "-m=4"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Your firmware was not updated..."));
  // The space after ZP_U2K matters: the first run's ZP_U2K_I lines cannot match, so this shows
  // that -m=4 chose another library.
  EXPECT_THAT(Calls(), HasSubstr("ZP_U2K InitializeCommunication 0"));

  run = Run({"/A", "/ID=0", "/F=" + work_ + "/missing.s19"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Filename asked to burn [" + work_ +
                                 "/missing.s19] does not exist.  Unable to continue."));
}

TEST_F(UpdaterProgram, SettingsFileModesReadTheWorkingFolder) {
  // A title alone does not select the command line mode: the program still looks for its settings
  // file in the working folder.
  e2e::ProgramRun run = Run({"/T=ignored"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("INI File [" + work_ + "/Flash3.INI] not found."));

  WriteFile(work_ + "/Flash3.INI",
            "[ApplicationSetup]\r\nMode=2\r\nPort=3\r\nDefaultFirmwareFile=" + image_ + "\r\n");
  run = Run({});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Port=3 from the file arrives as the 3 in this call.
  EXPECT_THAT(Calls(), HasSubstr("ZP_H_I InitializeCommunication 3 fresh"));
  EXPECT_THAT(run.err, Not(HasSubstr("successfully updated")));  // no result box of its own
}

// Offscreen nobody can use the interactive dialogs: the program says so and
// ends instead of waiting for a click that cannot come.
TEST_F(UpdaterProgram, OffscreenInteractiveModesSayTheyNeedADisplay) {
  for (const char* mode : {"1", "3", "4"}) {
    SCOPED_TRACE(mode);
    WriteFile(work_ + "/Flash3.INI", std::string("[ApplicationSetup]\r\nMode=") + mode + "\r\n");
    const e2e::ProgramRun run =
        e2e::RunProgramIn({programDir_ + "/QBXFirmwareUpdate"}, work_, 20000);
    // Status 2 keeps a missing display apart from the 1 of an update that failed.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("need a display"));
  }
}

TEST_F(UpdaterProgram, ALibraryInTheWorkingFolderIsNotLoaded) {
  // The library path now leads to a folder without the library, while a working copy lies in the
  // current folder. Loading that copy would leave calls in the log, which must stay empty.
  setenv("QBX_LIBRARY_PATH", QBX_UPDATER_FAKES_DIR "/empty", 1);
  fs::copy_file(QBX_UPDATER_FAKES_DIR "/ok/ZP_U2K_I.so", work_ + "/ZP_U2K_I.so");
  const e2e::ProgramRun run = Run({"/A", "/ID=0", "/F=" + image_});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("LoadLibrary( \"ZP_U2K_I.dll\" ) failed!"));
  EXPECT_EQ(Calls(), "");
}

// The companion runs the same automatic modes without Qt.
TEST_F(UpdaterProgram, ConsoleCompanionRunsTheAutomaticModes) {
  e2e::ProgramRun run = e2e::RunProgramIn(
      {e2e::OutputProgram("qbxfirmwareupdate_console"), "/A", "/ID=0", "/F=" + image_}, work_,
      60000);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("progress 100%"));
  EXPECT_THAT(run.err, HasSubstr("Your firmware has been successfully updated."));
  WriteFile(work_ + "/Flash3.INI", "[ApplicationSetup]\nMode=1\n");
  // Mode 1 is one of the interactive modes, so the companion refuses it with the same status 2.
  run = e2e::RunProgramIn({e2e::OutputProgram("qbxfirmwareupdate_console")}, work_, 60000);
  EXPECT_EQ(run.exitCode, 2);
}

// Piped into another program, the progress shows while the download still
// runs (held by the fake until the test lets it go), not all at the end.
TEST_F(UpdaterProgram, ConsoleProgressReachesAPipeWhileTheRunGoesOn) {
  const std::string go = work_ + "/go";
  setenv("FAKE_DOWNLOAD_SCRIPT", ("progress=30 hold=" + go).c_str(), 1);
  // The pipe carries only standard output, so 2>&1 adds what goes to standard error. The single
  // quotes keep paths with spaces whole.
  const std::string command = "cd '" + work_ + "' && '" +
                              e2e::OutputProgram("qbxfirmwareupdate_console") +
                              "' /A /ID=0 '/F=" + image_ + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::mutex mutex;
  std::string seen;
  // fgets blocks while the program is held, so it needs a thread of its own. It ends when the
  // program closes its side of the pipe.
  std::thread reader([&] {
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::lock_guard<std::mutex> lock(mutex);
      seen += line;
    }
  });
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the whole test process, and would leave the program held.
  EXPECT_TRUE(qbx::testing::Eventually(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.find("progress 30%\n") != std::string::npos;
      },
      std::chrono::seconds(20)));
  WriteFile(go, "");
  // Joined before pclose, which would otherwise close the stream under the reader. After this,
  // seen can be read without the lock.
  reader.join();
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
}

}  // namespace
}  // namespace qbx::updater
