// Whole downloads through the download libraries loaded by name, against the
// simulator running as a process of its own: the flash it ends with, the
// download log, and the libraries' exclusion and separate state. Each
// download spends about 20 s in the fixed waits of the loader protocol.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

using InitializeFn = int(std::int16_t, void (*)(int));
using BeginFn = int(const char*, const char*);

constexpr const char* kAdapterVersion = "Varnholt,,4.10.0,3.01.07,BUF8192";
constexpr const char* kFileIdentity = "Varnholt,,4.10,3.02.04,";

void OnProgress(int) {}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SrecCat(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && srec_cat " + args + " 2>&1";
  return std::system(command.c_str()) == 0;
}

// Yes to every question, OK to every report.
class YesPresenter : public plat::MessageBoxPresenter {
 public:
  int Show(const plat::MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lk(m_);
    texts_.push_back(request.text);
    const unsigned buttons = request.type & plat::kMbTypeMask;
    return buttons == plat::kMbYesNo || buttons == plat::kMbYesNoCancel ? plat::kIdYes
                                                                        : plat::kIdOk;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lk(m_);
    return texts_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> texts_;
};

// The download library's entry points, bound by name.
struct DownloadLibrary {
  explicit DownloadLibrary(const std::string& name) : library(name) {
    if (!library) return;
    initialize = library.EntryAs<InitializeFn*>("InitializeCommunication");
    begin = library.EntryAs<BeginFn*>("BeginDownload");
  }
  bool Ready() const { return library && initialize != nullptr && begin != nullptr; }
  plat::Library library;
  InitializeFn* initialize = nullptr;
  BeginFn* begin = nullptr;
};

// Each test in its Windows directory, which is also where the log is written;
// every question answered Yes.
class DownloadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = plat::WindowsDirectory();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    presenter_ = std::make_shared<YesPresenter>();
    plat::SetMessageBoxPresenter(presenter_);
  }
  void TearDown() override {
    plat::SetMessageBoxPresenter(nullptr);
    std::filesystem::current_path(old_);
  }
  // A sparse image (a 240-byte block and the identity) and the flash the
  // download must leave: the image, the stamp, 0xFF elsewhere.
  bool MakeImage(std::vector<std::uint8_t>& expected) {
    std::ofstream(dir_ + "/id.bin", std::ios::binary) << kFileIdentity << '\0';
    if (!SrecCat(dir_,
                 "id.bin -binary -offset 0x20000 -generate 0x8000 0x80F0 -repeat-data 0x12 0x34 "
                 "-o fw.s19 -motorola -address-length=3 -execution-start-address=0x8000")) {
      return false;
    }
    expected.clear();
    return true;
  }
  // The flash as the simulator holds it, from 0x8000 up to the stamp area.
  std::vector<std::uint8_t> Flash(SimProcess& sim, const std::string& adapter) {
    const std::string file = dir_ + "/flash.bin";
    if (sim.Command("flash " + adapter + " " + file).rfind("ok", 0) != 0) return {};
    const std::string bytes = ReadAll(file);
    return {bytes.begin(), bytes.end()};
  }
  // What srec_cat says the flash must be from 0x8000 up to 0x7FF00, the stamp
  // area apart.
  std::vector<std::uint8_t> ExpectedBelowStamp() {
    if (!SrecCat(dir_,
                 "fw.s19 -crop 0x8000 0x7FF00 -fill 0xFF 0x8000 0x7FF00 -o exp.bin -binary")) {
      return {};
    }
    const std::string bytes = ReadAll(dir_ + "/exp.bin");
    // The binary output starts at address 0 unless offset: the part from 0x8000.
    if (bytes.size() < 0x7FF00) return {};
    return {bytes.begin() + 0x8000, bytes.begin() + 0x7FF00};
  }
  std::string Log() { return ReadAll(dir_ + "/ZP.log"); }

  // One whole download; true when everything checked out.
  void Download(DownloadLibrary& lib, SimProcess& sim, const std::string& adapter,
                std::int16_t port = 0) {
    std::vector<std::uint8_t> unused;
    ASSERT_TRUE(MakeImage(unused));
    ASSERT_EQ(lib.initialize(port, OnProgress), 0) << Log();
    EXPECT_EQ(sim.Command("loader " + adapter).rfind("ok loader", 0), 0u);
    ASSERT_EQ(lib.begin((dir_ + "/fw.s19").c_str(), ""), 0) << Log();
    const std::vector<std::uint8_t> flash = Flash(sim, adapter);
    ASSERT_EQ(flash.size(), 0x80000u);
    const std::vector<std::uint8_t> below = ExpectedBelowStamp();
    ASSERT_EQ(below.size(), 0x7FF00u - 0x8000u);
    EXPECT_TRUE(std::equal(below.begin(), below.end(), flash.begin() + 0x8000))
        << "the flash below the stamp is srec_cat's image";
    const std::string stamp(reinterpret_cast<const char*>(flash.data()) + 0x7FF00, 6);
    EXPECT_EQ(stamp, "fw.s19");
    EXPECT_TRUE(Log().ends_with("ErrorNumber 145\n")) << Log();
    EXPECT_TRUE(qbx::testing::Eventually([&] {
      return sim.Command("loader " + adapter).rfind("ok firmware", 0) == 0;
    })) << sim.Command("loader " + adapter);
    EXPECT_NE(sim.Command("loader " + adapter).find("stamp=valid"), std::string::npos);
  }

  std::string dir_;
  std::filesystem::path old_;
  std::shared_ptr<YesPresenter> presenter_;
};

#if QBX_DOWNLOAD_E2E_SET == 1

struct UsbCase {
  const char* name;
  const char* usb;
};

class UsbDownloadE2e : public DownloadE2e, public ::testing::WithParamInterface<UsbCase> {};

TEST_P(UsbDownloadE2e, ProgramsTheAdapterOverUsb) {
  SimProcess sim({"--usb", GetParam().usb, "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  DownloadLibrary lib("ZP_U2K");
  ASSERT_TRUE(lib.Ready()) << plat::LastLoadError();
  Download(lib, sim, "qbx0");
}

INSTANTIATE_TEST_SUITE_P(Devices, UsbDownloadE2e,
                         ::testing::Values(UsbCase{"SameId", "qbx0"},
                                           UsbCase{"LoaderAsA497", "qbx0:loader-pid=0xa497"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver library holding the adapter in the same process keeps the download
// library out; the copy keeps a state of its own.
TEST_F(DownloadE2e, TheDriverLibraryKeepsItOutAndTheCopyHasItsOwnState) {
  SimProcess sim({"--usb", "qbx0", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  DownloadLibrary lib("ZP_U2K");
  DownloadLibrary copy("ZP_U2K_I");
  ASSERT_TRUE(lib.Ready() && copy.Ready()) << plat::LastLoadError();
  {
    plat::Library driver("QBXU2K");
    auto* init = driver.EntryAs<driver::exports::InitUSBLink*>("InitUSBLink");
    auto* restore = driver.EntryAs<driver::exports::RestoreUSBLink*>("RestoreUSBLink");
    ASSERT_TRUE(init != nullptr && restore != nullptr) << plat::LastLoadError();
    std::uint16_t handle = 0;
    driver::TransportConfig config{};
    config.bytes[0] = 1;
    ASSERT_EQ(init(&handle, &config), 0);
    EXPECT_EQ(lib.initialize(0, OnProgress), 1);
    EXPECT_NE(Log().find("Could not find open port\nDownload Aborted\n"), std::string::npos)
        << Log();
    EXPECT_TRUE(Log().ends_with("ErrorNumber 25\n")) << Log();
    restore(handle);
  }
  ASSERT_EQ(lib.initialize(0, OnProgress), 0) << Log();
  EXPECT_EQ(copy.begin((dir_ + "/none.s19").c_str(), ""), 4) << "the copy was never connected";
  // Leave the adapter in its firmware for the simulator's end.
  ASSERT_EQ(lib.begin((dir_ + "/none.s19").c_str(), ""), 8);
}

#elif QBX_DOWNLOAD_E2E_SET == 2

TEST_F(DownloadE2e, ProgramsTheAdapterOverTheOlderUsbLink) {
  SimProcess sim({"--usb", "qbx0", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  DownloadLibrary lib("ZP_U98");
  ASSERT_TRUE(lib.Ready()) << plat::LastLoadError();
  Download(lib, sim, "qbx0");
}

#elif QBX_DOWNLOAD_E2E_SET == 3

class SerialDownloadE2e : public DownloadE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(SerialDownloadE2e, ProgramsTheAdapterOverTheCable) {
  SimProcess sim({"--serial", std::string("COM3:") + GetParam(), "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  DownloadLibrary lib("ZP_H");
  ASSERT_TRUE(lib.Ready()) << plat::LastLoadError();
  Download(lib, sim, "COM3", 3);
}

INSTANTIATE_TEST_SUITE_P(Disciplines, SerialDownloadE2e, ::testing::Values("dsr", "rts"));

// A download that fails part-way leaves the loader at its fast speed with the
// flash unstamped; a plain retry, the simulator running on, finds it there and
// programs the adapter.
TEST_F(DownloadE2e, SerialRetryAfterAFailedDownloadReachesTheLoader) {
  SimProcess sim({"--serial", "COM3:rts", "--version", kAdapterVersion});
  ASSERT_TRUE(sim.Started());
  std::vector<std::uint8_t> unused;
  ASSERT_TRUE(MakeImage(unused));
  ASSERT_EQ(sim.Command("loader-faults COM3 stuck=0x8010"), "ok");
  {
    DownloadLibrary lib("ZP_H");
    ASSERT_TRUE(lib.Ready()) << plat::LastLoadError();
    ASSERT_EQ(lib.initialize(3, OnProgress), 0) << Log();
    EXPECT_EQ(lib.begin((dir_ + "/fw.s19").c_str(), ""), 1027);
    EXPECT_TRUE(Log().ends_with("ErrorNumber 135\n")) << Log();
  }
  EXPECT_EQ(sim.Command("loader COM3").rfind("ok loader", 0), 0u) << "the loader keeps the adapter";
  ASSERT_EQ(sim.Command("loader-faults COM3"), "ok");
  DownloadLibrary retry("ZP_H");
  ASSERT_TRUE(retry.Ready()) << plat::LastLoadError();
  Download(retry, sim, "COM3", 3);
}

#endif

}  // namespace
}  // namespace qbx::e2e
