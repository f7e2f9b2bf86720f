// The updater as a process against the simulator as a process: a copy of the
// program in a folder of its own beside the platform library, the download
// libraries it needs and a "Flash3.ini" with Firmware=1, run offscreen (no
// presenter: every question would be a No, so the image's firmware is newer
// than the adapter's and nothing is asked). Each download spends about 20 s in
// the loader protocol's fixed waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"

namespace qbx::updater {
namespace {

using qbx::testing::ReadFile;
using qbx::testing::WriteFile;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr const char* kAdapterVersion = "Varnholt,,4.10.0,3.01.07,BUF8192";
// The offered firmware 3.10: once it runs, the offer has nothing newer.
constexpr const char* kFileIdentity = "Varnholt,,4.10,3.10.00,";
constexpr int kRunLimitMs = 240000;

bool SrecCat(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && srec_cat " + args + " 2>&1";
  return std::system(command.c_str()) == 0;
}

// Whether a process runs that program file.
bool Running(const std::string& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) return true;
  }
  return false;
}

class UpdaterE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = plat::WindowsDirectory();
    bin_ = dir_ + "/bin";
    work_ = dir_ + "/work";
    fs::create_directories(work_);
    fs::create_directory(bin_);
    chmod(bin_.c_str(), 0755);
    for (const char* file : {"QBXFirmwareUpdate", "libqbxplatform.so", "ZP_U2K.so", "ZP_U2K_I.so",
                             "ZP_H.so", "ZP_H_I.so"}) {
      fs::copy_file(e2e::OutputProgram(file), bin_ + "/" + file);
    }
    WriteFile(bin_ + "/Flash3.ini", "[ApplicationSetup]\r\nFirmware=1\r\n");
    // The sparse image: a 240-byte block and the identity.
    std::ofstream(work_ + "/id.bin", std::ios::binary) << kFileIdentity << '\0';
    ASSERT_TRUE(SrecCat(work_,
                        "id.bin -binary -offset 0x20000 -generate 0x8000 0x80F0 -repeat-data 0x12 "
                        "0x34 -o fw.s19 -motorola -address-length=3 "
                        "-execution-start-address=0x8000"))
        << "srec_cat (Debian package srecord) is needed";
    ASSERT_TRUE(
        SrecCat(work_, "fw.s19 -crop 0x8000 0x7FF00 -fill 0xFF 0x8000 0x7FF00 -o exp.bin -binary"));
    image_ = work_ + "/fw.s19";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QBX_LIBRARY_PATH");
  }
  void TearDown() override { unsetenv("QT_QPA_PLATFORM"); }

  // The flash below the stamp is srec_cat's image and the stamp names the file.
  void ExpectReflashed(e2e::SimProcess& sim, const std::string& adapter) {
    const std::string file = dir_ + "/flash.bin";
    ASSERT_EQ(sim.Command("flash " + adapter + " " + file).rfind("ok", 0), 0u);
    const std::string flash = ReadFile(file);
    ASSERT_EQ(flash.size(), 0x80000u);
    const std::string expected = ReadFile(work_ + "/exp.bin");
    ASSERT_GE(expected.size(), 0x7FF00u);
    EXPECT_TRUE(flash.compare(0x8000, 0x7FF00 - 0x8000, expected, 0x8000, 0x7FF00 - 0x8000) == 0)
        << "the flash below the stamp is the image";
    EXPECT_EQ(flash.substr(0x7FF00, 6), "fw.s19");
    EXPECT_TRUE(qbx::testing::Eventually(
        [&] { return sim.Command("loader " + adapter).rfind("ok firmware", 0) == 0; },
        std::chrono::seconds(20)))
        << sim.Command("loader " + adapter);
  }

  std::string dir_, bin_, work_, image_;
};

TEST_F(UpdaterE2e, CommandLineModeReflashesTheUsbAdapter) {
  e2e::SimProcess sim({"--usb", "qbx0", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  const e2e::ProgramRun run = e2e::RunProgramIn(
      {bin_ + "/QBXFirmwareUpdate", "/A", "/ID=0", "/F=" + image_, "/M=4"}, work_, kRunLimitMs);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Write Flash Successful"));
  EXPECT_THAT(run.err, HasSubstr("Your firmware has been successfully updated."));
  EXPECT_TRUE(ReadFile(work_ + "/ZP.log").ends_with("ErrorNumber 145\n"))
      << ReadFile(work_ + "/ZP.log");
  ExpectReflashed(sim, "qbx0");
}

// Started in its own folder, where both readers of Flash3 meet in one file.
TEST_F(UpdaterE2e, SettingsFileModeReflashesTheSerialAdapter) {
  e2e::SimProcess sim({"--serial", "COM3:dsr", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  WriteFile(bin_ + "/Flash3.ini",
            "[ApplicationSetup]\r\nMode=2\r\nPort=3\r\nFirmware=1\r\n"
            "DefaultFirmwareFile=" +
                image_ + "\r\n");
  const e2e::ProgramRun run = e2e::RunProgramIn({bin_ + "/QBXFirmwareUpdate"}, bin_, kRunLimitMs);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("Write Flash Successful"));
  EXPECT_TRUE(ReadFile(bin_ + "/ZP.log").ends_with("ErrorNumber 145\n"));
  ExpectReflashed(sim, "COM3");
}

// The driver library's offer at link open starts the updater, which reflashes
// the adapter through the "_I" copy.
TEST_F(UpdaterE2e, TheOfferAtLinkOpenEndsInAReflashedAdapter) {
  e2e::SimProcess sim({"--usb", "qbx0", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  fs::create_directories(fs::path(store).parent_path());
  WriteFile(store,
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt Group Products\\FirmwareUpdater]\n"
            "\"UpdateFirmware\"=\"1\"\n\"ReflashPath\"=\"" +
                bin_ +
                "/QBXFirmwareUpdate\"\n"
                "\"FW_3\"=\"3.10\"\n\"S19_3\"=\"" +
                image_ + "\"\n");
  chmod(store.c_str(), 0644);
  // The updater inherits the working folder: its log lands there.
  const fs::path old = fs::current_path();
  fs::current_path(work_);
  auto presenter =
      std::make_shared<qbx::testing::ScriptedPresenter>(std::initializer_list<int>{plat::kIdYes});
  qbx::testing::ScopedPresenter scope(presenter);
  {
    plat::Library driverLibrary("QBXU2K");
    auto* init = driverLibrary.EntryAs<driver::exports::InitUSBLink*>("InitUSBLink");
    ASSERT_NE(init, nullptr) << plat::LastLoadError();
    std::uint16_t handle = 0;
    driver::TransportConfig config{};
    config.bytes[0] = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(init(&handle, &config), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3500));
    EXPECT_LT(took, std::chrono::seconds(60));
    ASSERT_EQ(presenter->Count(), 1u);
  }
  const bool logged = qbx::testing::Eventually(
      [&] {
        return fs::exists(work_ + "/ZP.log") &&
               ReadFile(work_ + "/ZP.log").find("ErrorNumber") != std::string::npos;
      },
      std::chrono::milliseconds(kRunLimitMs));
  fs::current_path(old);
  ASSERT_TRUE(logged) << "the updater never reported";
  EXPECT_TRUE(ReadFile(work_ + "/ZP.log").ends_with("ErrorNumber 145\n"))
      << ReadFile(work_ + "/ZP.log");
  ExpectReflashed(sim, "qbx0");
  // The updater ends by itself once its result is out.
  EXPECT_TRUE(qbx::testing::Eventually([&] { return !Running(bin_ + "/QBXFirmwareUpdate"); },
                                       std::chrono::seconds(60)));

  // The adapter now runs the offered firmware: a second open makes no offer.
  plat::Library driverLibrary("QBXU2K");
  auto* init = driverLibrary.EntryAs<driver::exports::InitUSBLink*>("InitUSBLink");
  auto* restore = driverLibrary.EntryAs<driver::exports::RestoreUSBLink*>("RestoreUSBLink");
  ASSERT_TRUE(init != nullptr && restore != nullptr);
  std::uint16_t handle = 0;
  driver::TransportConfig config{};
  config.bytes[0] = 1;
  EXPECT_EQ(init(&handle, &config), 0);
  EXPECT_EQ(presenter->Count(), 1u) << presenter->Requests().back().text;
  restore(handle);
}

}  // namespace
}  // namespace qbx::updater
