// The USB driver library end to end: QBXU2K loaded by name as an application
// loads it, the adapter simulator serving a virtual USB adapter from a process
// of its own, the real time-outs of the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qbx/driver/driver_exports.h"
#include "qbx/driver/status.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace drv = qbx::driver;
namespace ex = qbx::driver::exports;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The entry points a test uses, bound by name.
struct Driver {
  explicit Driver(const char* name) : library(name) {
    if (!library) return;
    Bind(initUsbLink, "InitUSBLink");
    Bind(restoreUsbLink, "RestoreUSBLink");
    Bind(checkDataLink, "CheckDataLink");
    Bind(resetQbx, "ResetQBX");
    Bind(setBaudRate, "SetBaudRate");
    Bind(initCommLink, "InitCommLink");
    Bind(initPcCard, "InitPCCard");
    Bind(initTcpIp, "InitTCP_IP");
    Bind(initDataLink, "InitDataLink");
    Bind(loadMailBox, "LoadMailBox");
  }
  template <typename Fn>
  void Bind(Fn*& fn, const char* name) {
    fn = library.EntryAs<Fn*>(name);
    if (fn == nullptr) missing += std::string(" ") + name;
  }
  bool Ready() const { return library && missing.empty(); }

  std::int32_t Open(std::uint16_t& handle) {
    drv::TransportConfig config{};
    config.bytes[0] = 1;  // what the multiple-adapter selector passes
    return initUsbLink(&handle, &config);
  }
  std::string Version(std::uint16_t handle, std::int32_t* result = nullptr) {
    char text[128] = "";
    const std::int32_t r = checkDataLink(handle, text);
    if (result != nullptr) *result = r;
    return r == 0 ? text : "";
  }

  plat::Library library;
  std::string missing;
  ex::InitUSBLink* initUsbLink = nullptr;
  ex::RestoreUSBLink* restoreUsbLink = nullptr;
  ex::CheckDataLink* checkDataLink = nullptr;
  ex::ResetQBX* resetQbx = nullptr;
  ex::SetBaudRate* setBaudRate = nullptr;
  ex::InitCommLink* initCommLink = nullptr;
  ex::InitPCCard* initPcCard = nullptr;
  ex::InitTCP_IP* initTcpIp = nullptr;
  ex::InitDataLink* initDataLink = nullptr;
  ex::LoadMailBox* loadMailBox = nullptr;
};

// What the receive mailbox's callback saw (it runs on the driver's thread).
std::mutex gReceivedMutex;
std::vector<drv::MailBoxRecord> gReceived;
void OnReceive(drv::MailBoxRecord* record) {
  std::lock_guard<std::mutex> lk(gReceivedMutex);
  gReceived.push_back(*record);
}
std::size_t ReceivedCount() {
  std::lock_guard<std::mutex> lk(gReceivedMutex);
  return gReceived.size();
}

// One link through the library and the simulator serves every assertion: the
// open and version text, the answers of functions USB lacks, a data link with
// a receive mailbox fed by a vehicle node and a transmit mailbox heard by
// another, removal and re-arrival, the USB reset, the adapter refused to a
// second owner in this process and in another, and the close joining every
// thread.
TEST(UsbEndToEnd, OneLinkThroughTheDriverLibrary) {
  const std::string vehicle = WriteEngineVehicle();
  ASSERT_FALSE(vehicle.empty());
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Driver driver("QBXU2K");
  ASSERT_TRUE(driver.Ready()) << plat::LastLoadError() << driver.missing;
  std::thread([] {}).join();
  const int threadsBefore = ThreadCount();

  std::uint16_t handle = 0;
  ASSERT_EQ(driver.Open(handle), drv::kSuccess);
  EXPECT_EQ(driver.Version(handle), kSimVersion);

  // What USB does not offer.
  std::uint8_t rates[2] = {5, 5};
  EXPECT_EQ(driver.setBaudRate(handle, rates), drv::kNotAvailable);
  EXPECT_EQ(driver.setBaudRate(0, nullptr), drv::kNotAvailable);
  std::uint16_t unused = 0;
  EXPECT_EQ(driver.initCommLink(&unused, nullptr), drv::kNotAvailable);
  EXPECT_EQ(driver.initPcCard(&unused, nullptr), drv::kNotAvailable);
  EXPECT_EQ(driver.initTcpIp(&unused, nullptr), drv::kNotAvailable);
  std::uint8_t mode = 7;
  EXPECT_EQ(driver.resetQbx(handle, &mode), drv::kBadResetMode);

  // The J1939 channel with a receive mailbox for PGN 0xFEF1 from any source.
  drv::DataLinkRecord init = J1939DataLink();
  ASSERT_EQ(driver.initDataLink(handle, &init), drv::kSuccess);
  drv::MailBoxBlock rx = Fef1ReceiveBlock(OnReceive);
  ASSERT_EQ(driver.loadMailBox(handle, &rx), drv::kSuccess);
  ASSERT_TRUE(Eventually([] { return ReceivedCount() >= 3; }));
  {
    std::lock_guard<std::mutex> lk(gReceivedMutex);
    const drv::MailBoxRecord& got = gReceived.front();
    const std::uint32_t identifier = got.identifier;  // a packed field: copied first
    EXPECT_EQ(identifier, 0x18FEF100u);
    EXPECT_EQ(Bytes(got.data, got.data + got.length),
              (Bytes{0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  }

  // A one-shot request for PGN 0xFEEC to address 0, heard by the recorder as
  // the adapter's last transmission (the engine's messages follow it on the
  // bus within 50 ms, so the last message heard would hide it).
  drv::MailBoxBlock tx = FeecRequestBlock(0);
  ASSERT_EQ(driver.loadMailBox(handle, &tx), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] {
    return sim.Command("recorded qbx0 sent").find("id=0x18ea00f9 data=ecfe00") != std::string::npos;
  })) << sim.Command("recorded qbx0 sent");

  // The adapter unplugged: the link stays open and answers 19; plugged in
  // again, traffic resumes without a reopen.
  ASSERT_EQ(sim.Command("detach qbx0"), "ok");
  std::int32_t result = 0;
  EXPECT_TRUE(Eventually([&] {
    driver.Version(handle, &result);
    return result == drv::kAdapterRemoved;
  }));
  ASSERT_EQ(sim.Command("attach qbx0"), "ok");
  EXPECT_TRUE(Eventually([&] { return driver.Version(handle) == kSimVersion; }));
  const std::size_t before = ReceivedCount();
  EXPECT_TRUE(Eventually([&] { return ReceivedCount() > before + 2; }));

  // The USB reset: the adapter leaves the bus and is back within the 5 s the
  // driver waits, so the link works at once afterwards.
  mode = 0;
  const auto resetStart = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.resetQbx(handle, &mode), drv::kSuccess);
  EXPECT_GE(std::chrono::steady_clock::now() - resetStart, 4900ms);
  EXPECT_EQ(sim.Command("resets qbx0"), "ok 1");
  EXPECT_TRUE(Eventually([&] { return driver.Version(handle) == kSimVersion; }, 3s));

  // One owner of the adapter: the library's second copy in this process is a
  // separate instance and is refused, as is another process.
  {
    Driver copy("QBXURP2K");
    ASSERT_TRUE(copy.Ready()) << plat::LastLoadError() << copy.missing;
    ASSERT_NE(copy.library.Handle(), driver.library.Handle());
    std::uint16_t other = 0;
    EXPECT_EQ(copy.Open(other), drv::kNoAnswer);
    EXPECT_EQ(copy.Version(handle, &result), "");
    EXPECT_EQ(result, drv::kBadHandle) << "the copy has links of its own";
  }
  EXPECT_EQ(RunProgram({OutputProgram("usb_link_probe")}, 30000), drv::kNoAnswer);

  // The close stops and joins every thread of the link and the host layer.
  EXPECT_EQ(driver.restoreUsbLink(handle), drv::kSuccess);
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_EQ(driver.Version(handle, &result), "");
  EXPECT_EQ(result, drv::kBadHandle);

  // Now free for the other process and for the copy.
  EXPECT_EQ(RunProgram({OutputProgram("usb_link_probe")}, 30000), drv::kSuccess);
  {
    Driver copy("QBXURP2K");
    std::uint16_t other = 0;
    ASSERT_EQ(copy.Open(other), drv::kSuccess);
    EXPECT_EQ(copy.Version(other), kSimVersion);
    EXPECT_EQ(copy.restoreUsbLink(other), drv::kSuccess);
  }
  EXPECT_EQ(ThreadCount(), threadsBefore);
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(UsbEndToEnd, NoAdapterAnswersOne) {
  // The virtual devices' folder, empty: the driver looks for no real adapter.
  std::filesystem::create_directories(plat::JoinPath(plat::WindowsDirectory(), "usb"));
  Driver driver("QBXU2K");
  ASSERT_TRUE(driver.Ready()) << plat::LastLoadError() << driver.missing;
  std::uint16_t handle = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver.Open(handle), drv::kNoAnswer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(driver.initUsbLink(nullptr, nullptr), drv::kNullHandlePointer);
}

}  // namespace
}  // namespace qbx::e2e
