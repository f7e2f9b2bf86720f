// The serial driver libraries end to end: QBXM32 loaded by name opens adapters
// of "VH_QBX32.ini", one on a COM port with "/H" (the RTS/CTS library) and one
// without (the DSR/DTR library), each served by the adapter simulator from a
// process of its own on a virtual serial port; and the RP1210 library reaching
// the same adapters through its copy of the selector. Real time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "qbx/driver/driver_exports.h"
#include "qbx/driver/status.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/selector/selector_exports.h"
#include "qbx/selector/selector_status.h"
#include "qbx/testing/temp_dir.h"
#include "rp1210_binding.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace drv = qbx::driver;
namespace ex = qbx::driver::exports;
namespace api = qbx::rp1210;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A call that cannot reach its adapter must still end within this.
constexpr auto kGenerousBound = 10s;

// Adapter 1 on COM3 with RTS/CTS, adapter 2 on COM4 with DSR/DTR.
bool WriteAdapterIni() {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "VH_QBX32.ini");
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(
      "[QBXInformation1]\nQBXParams=COM3,/H,B115200\n"
      "[QBXInformation2]\nQBXParams=COM4,B57600\n",
      f);
  return std::fclose(f) == 0;
}

int Resets(SimProcess& sim, const std::string& port) {
  return sim.Count("resets " + port);
}

// What the adapter itself put on its bus: "ok <count> ... <the last one>".
std::string SentOnBus(SimProcess& sim, const std::string& port) {
  return sim.Command("recorded " + port + " sent");
}

int SentCount(SimProcess& sim, const std::string& port) {
  return sim.Count("recorded " + port + " sent");
}

bool PortOpen(SimProcess& sim, const std::string& port) {
  return sim.Command("list").find(port + ":serial:attached:open") != std::string::npos;
}

// The entries of the multiple-adapter selector a test calls, bound by name.
struct Selector {
  Selector() : library("QBXM32.DLL") {
    if (!library) return;
    Bind(initQbx, "InitQBX");
    Bind(restoreQbx, "RestoreQBX");
    Bind(checkDataLink, "CheckDataLink");
    Bind(initDataLink, "InitDataLink");
    Bind(loadMailBox, "LoadMailBox");
    Bind(setBaudRate, "SetBaudRate");
    Bind(resetQbx, "ResetQBX");
  }
  template <typename Fn>
  void Bind(Fn*& fn, const char* name) {
    fn = library.EntryAs<Fn*>(name);
    if (fn == nullptr) missing += std::string(" ") + name;
  }
  bool Ready() const { return library && missing.empty(); }

  std::string Version(std::uint16_t handle, std::int32_t* result = nullptr) const {
    char text[128] = "";
    const std::int32_t r = checkDataLink(handle, text);
    if (result != nullptr) *result = r;
    return r == drv::kSuccess ? text : "";
  }
  std::int32_t SetBaudRate(std::uint16_t handle, std::uint8_t hostIndex, std::uint8_t adapterCode) {
    std::uint8_t rates[2] = {hostIndex, adapterCode};
    return setBaudRate(handle, rates);
  }
  std::int32_t Reset(std::uint16_t handle, std::uint8_t mode) { return resetQbx(handle, &mode); }

  plat::Library library;
  std::string missing;
  selector::exports::InitQBX* initQbx = nullptr;
  selector::exports::RestoreQBX* restoreQbx = nullptr;
  ex::CheckDataLink* checkDataLink = nullptr;
  ex::InitDataLink* initDataLink = nullptr;
  ex::LoadMailBox* loadMailBox = nullptr;
  ex::SetBaudRate* setBaudRate = nullptr;
  ex::ResetQBX* resetQbx = nullptr;
};

TEST(SerialEndToEnd, MultipleAdapterSelectorOpensBothLineDisciplines) {
  ASSERT_TRUE(WriteAdapterIni());
  SimProcess sim({"--serial", "COM3:rts", "--serial", "COM4:dsr"});
  ASSERT_TRUE(sim.Started());
  Selector m;
  ASSERT_TRUE(m.Ready()) << plat::LastLoadError() << m.missing;

  struct Entry {
    std::int16_t adapterNumber;
    const char* port;
  };
  const Entry entries[] = {{1, "COM3"}, {2, "COM4"}};
  std::uint16_t handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(entries[i].port);
    ASSERT_EQ(m.initQbx(&handles[i], entries[i].adapterNumber), drv::kSuccess);
    EXPECT_TRUE(Eventually([&] { return PortOpen(sim, entries[i].port); })) << sim.Command("list");
  }
  EXPECT_NE(handles[0], handles[1]);

  // Both links at once: each call reaches its own adapter as its frame.
  for (int i = 0; i < 2; ++i) {
    const std::string port = entries[i].port;
    SCOPED_TRACE(port);
    const std::uint16_t handle = handles[i];
    const int checksBefore = Frames(sim, port, kCheckDataLinkCode);
    ASSERT_GE(checksBefore, 0);
    EXPECT_EQ(m.Version(handle), kSimVersion);
    EXPECT_GT(Frames(sim, port, kCheckDataLinkCode), checksBefore);

    const int initsBefore = Frames(sim, port, kInitDataLinkCode);
    drv::DataLinkRecord init = J1939DataLink();
    ASSERT_EQ(m.initDataLink(handle, &init), drv::kSuccess);
    EXPECT_EQ(Frames(sim, port, kInitDataLinkCode), initsBefore + 1);

    const int loadsBefore = Frames(sim, port, kReceiveLoadCode);
    drv::MailBoxBlock rx = Fef1ReceiveBlock();
    ASSERT_EQ(m.loadMailBox(handle, &rx), drv::kSuccess);
    // Copied out first: the block is packed, so its pointer field is unaligned.
    drv::MailBoxRecord* const record = rx.record;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->linkType, 3);
    EXPECT_EQ(Frames(sim, port, kReceiveLoadCode), loadsBefore + 1);
  }

  // Closing one leaves the other working; the last close unloads the drivers.
  EXPECT_EQ(m.restoreQbx(handles[0]), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, "COM3"); })) << sim.Command("list");
  std::int32_t result = 0;
  m.Version(handles[0], &result);
  EXPECT_EQ(result, selector::kNoEntry);
  EXPECT_EQ(m.Version(handles[1]), kSimVersion);
  EXPECT_EQ(m.restoreQbx(handles[1]), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, "COM4"); })) << sim.Command("list");
  m.Version(handles[1], &result);
  EXPECT_EQ(result, selector::kNoEntry);
  EXPECT_EQ(sim.Stop(), 0);
}

// What the receive mailbox's callback saw (it runs on the driver's thread).
struct Heard {
  std::uint32_t identifier = 0;
  Bytes data;
};
std::mutex gReceivedMutex;
std::vector<Heard> gReceived;

void OnReceive(drv::MailBoxRecord* record) {
  Heard heard;
  heard.identifier = record->identifier;  // a packed field: copied first
  heard.data.assign(record->data, record->data + std::min<std::size_t>(record->length, 8));
  std::lock_guard<std::mutex> lk(gReceivedMutex);
  gReceived.push_back(std::move(heard));
}

std::size_t ReceivedCount() {
  std::lock_guard<std::mutex> lk(gReceivedMutex);
  return gReceived.size();
}

// The J1939 channel with a receive mailbox for PGN 0xFEF1 from any source, fed
// by the vehicle's engine controller, and a one-shot request for PGN 0xFEEC to
// `destination` that the adapter puts on the bus once.
void ExpectMailboxesBothWays(SimProcess& sim, Selector& m, std::uint16_t handle,
                             const std::string& port, std::uint8_t destination) {
  drv::DataLinkRecord init = J1939DataLink();
  ASSERT_EQ(m.initDataLink(handle, &init), drv::kSuccess);

  drv::MailBoxBlock rx = Fef1ReceiveBlock(OnReceive);
  const std::size_t before = ReceivedCount();
  ASSERT_EQ(m.loadMailBox(handle, &rx), drv::kSuccess);
  ASSERT_TRUE(Eventually([&] { return ReceivedCount() >= before + 3; }));
  {
    std::lock_guard<std::mutex> lk(gReceivedMutex);
    const Heard& last = gReceived.back();
    EXPECT_EQ(last.identifier, 0x18FEF100u);
    EXPECT_EQ(last.data, (Bytes{0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  }

  drv::MailBoxBlock tx = FeecRequestBlock(destination);
  const int sentBefore = SentCount(sim, port);
  ASSERT_GE(sentBefore, 0);
  ASSERT_EQ(m.loadMailBox(handle, &tx), drv::kSuccess);
  char expected[48];
  std::snprintf(expected, sizeof expected, "id=0x18ea%02xf9 data=ecfe00", destination);
  EXPECT_TRUE(Eventually([&] {
    const std::string sent = SentOnBus(sim, port);
    return std::atoi(sent.c_str() + 3) == sentBefore + 1 &&
           sent.find(expected) != std::string::npos;
  })) << SentOnBus(sim, port)
      << " instead of one more with " << expected;
}

// One line discipline: its adapter entry, and the baud change it is given
// (the host index and the adapter's code).
struct LineCase {
  const char* name;
  std::int16_t adapterNumber;
  const char* port;
  std::uint8_t hostIndex;
  std::uint8_t adapterCode;
  // Its hardware reset is a line break, which the adapter hears at any rate.
  bool resetIsLineBreak;
};

const LineCase kLines[] = {
    {"RtsCts", 1, "COM3", 6, 6, false},  // 115200 -> 230400
    {"DsrDtr", 2, "COM4", 5, 5, true},   // 57600 -> 115200
};

// Named in test listings by its discipline rather than by its bytes.
void PrintTo(const LineCase& line, std::ostream* out) {
  *out << line.name;
}

class SerialLinkEndToEnd : public ::testing::TestWithParam<LineCase> {};

// One link through the selector serves every assertion: mailboxes both ways,
// a baud change and traffic at the new rate, a hardware reset, an adapter that
// falls dead (calls fail in bounded time, the link works again as soon as it
// revives) or is unplugged (the close returns and joins every thread, a reopen
// works once it is back), and a baud change the adapter was not given.
TEST_P(SerialLinkEndToEnd, OneLinkThroughTheSelector) {
  const LineCase& line = GetParam();
  const std::string port = line.port;
  ASSERT_TRUE(WriteAdapterIni());
  SimProcess sim({"--serial", "COM3:rts", "--serial", "COM4:dsr", "--vehicle", WriteEngineVehicle()});
  ASSERT_TRUE(sim.Started());
  Selector m;
  ASSERT_TRUE(m.Ready()) << plat::LastLoadError() << m.missing;
  std::thread([] {}).join();
  // A thread just joined stays listed for a moment: the count it settles at.
  int threadsBefore = ThreadCount();
  Eventually(
      [&] {
        threadsBefore = std::min(threadsBefore, ThreadCount());
        return false;
      },
      200ms);

  std::uint16_t handle = 0;
  ASSERT_EQ(m.initQbx(&handle, line.adapterNumber), drv::kSuccess);
  EXPECT_EQ(m.Version(handle), kSimVersion);
  {
    SCOPED_TRACE("mailboxes");
    ExpectMailboxesBothWays(sim, m, handle, port, 0x00);
  }

  {
    // Acknowledged at the old rate, checked at the new one; the mailboxes
    // stay and carry on.
    SCOPED_TRACE("baud change");
    EXPECT_EQ(m.SetBaudRate(handle, line.hostIndex, line.adapterCode), drv::kSuccess);
    EXPECT_EQ(m.Version(handle), kSimVersion);
    const std::size_t before = ReceivedCount();
    EXPECT_TRUE(Eventually([&] { return ReceivedCount() >= before + 3; }));
    ExpectMailboxesBothWays(sim, m, handle, port, 0x01);
  }

  {
    // The adapter forgets its channels and mailboxes in a reset.
    SCOPED_TRACE("hardware reset");
    const int resetsBefore = Resets(sim, port);
    EXPECT_EQ(m.Reset(handle, 0), drv::kSuccess);
    EXPECT_EQ(Resets(sim, port), resetsBefore + 1);
    EXPECT_TRUE(Eventually([&] { return m.Version(handle) == kSimVersion; }, 5s));
    ExpectMailboxesBothWays(sim, m, handle, port, 0x02);
  }

  {
    // A dead adapter on a live cable: each call fails in bounded time, and a
    // hardware reset still gets the line though the adapter hears nothing.
    // Revived, it answers the very next call and its data comes in again,
    // with no reset and no reopen in between.
    SCOPED_TRACE("silence");
    ASSERT_EQ(sim.Command("silence " + port), "ok");
    const int resetsBefore = Resets(sim, port);
    auto start = Clock::now();
    EXPECT_EQ(m.Reset(handle, 0), drv::kSuccess);
    EXPECT_LT(Clock::now() - start, kGenerousBound);
    EXPECT_EQ(Resets(sim, port), resetsBefore) << "a dead adapter hears nothing";
    // The second call finds whatever the first one left behind.
    for (int call = 0; call < 2; ++call) {
      std::int32_t result = 0;
      start = Clock::now();
      m.Version(handle, &result);
      EXPECT_EQ(result, drv::kNoAnswer);
      EXPECT_LT(Clock::now() - start, kGenerousBound);
    }
    ASSERT_EQ(sim.Command("attach " + port), "ok");
    EXPECT_EQ(m.Version(handle), kSimVersion);
    const std::size_t before = ReceivedCount();
    EXPECT_TRUE(Eventually([&] { return ReceivedCount() >= before + 3; }));
    EXPECT_EQ(Resets(sim, port), resetsBefore);
  }

  {
    // A pulled cable: calls fail in bounded time, the close returns with every
    // thread joined, and once the cable is back a fresh open reaches it.
    SCOPED_TRACE("detach");
    ASSERT_EQ(sim.Command("detach " + port), "ok");
    for (int call = 0; call < 2; ++call) {
      std::int32_t result = 0;
      const auto start = Clock::now();
      m.Version(handle, &result);
      EXPECT_EQ(result, drv::kNoAnswer);
      EXPECT_LT(Clock::now() - start, kGenerousBound);
    }
    const auto start = Clock::now();
    EXPECT_EQ(m.restoreQbx(handle), drv::kSuccess);
    EXPECT_LT(Clock::now() - start, kGenerousBound);
    EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsBefore; }, 2s)) << ThreadCount();
    ASSERT_EQ(sim.Command("attach " + port), "ok");
    ASSERT_EQ(m.initQbx(&handle, line.adapterNumber), drv::kSuccess);
    EXPECT_TRUE(Eventually([&] { return PortOpen(sim, port); })) << sim.Command("list");
    EXPECT_EQ(m.Version(handle), kSimVersion);
  }

  {
    // Host 460800 against an adapter told 115200: the check at the new rate
    // goes unanswered, and the mode-1 reset is sent.
    SCOPED_TRACE("baud change the adapter was not given");
    const int resetsBefore = Resets(sim, port);
    EXPECT_EQ(m.SetBaudRate(handle, 7, 5), drv::kBaudChangeUnanswered);
    if (line.resetIsLineBreak) {
      // A break is heard at any rate: the adapter restarts and takes up the
      // PC's rate again.
      // The simulator counts the break once its thread has taken it in.
      EXPECT_TRUE(Eventually([&] { return Resets(sim, port) == resetsBefore + 1; }, 5s))
          << Resets(sim, port);
      EXPECT_TRUE(Eventually([&] { return m.Version(handle) == kSimVersion; }, 5s));
    } else {
      // The reset frame went at the PC's new rate, which the adapter does not hear.
      EXPECT_EQ(Resets(sim, port), resetsBefore);
      std::int32_t result = 0;
      m.Version(handle, &result);
      EXPECT_EQ(result, drv::kNoAnswer);
    }
  }

  EXPECT_EQ(m.restoreQbx(handle), drv::kSuccess);
  EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, port); })) << sim.Command("list");
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == threadsBefore; }, 2s)) << ThreadCount();
  EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(LineDisciplines, SerialLinkEndToEnd, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                           return std::string(info.param.name);
                         });


// Device 1 is adapter 1 of the adapter configuration file (COM3 with "/H");
// device 2 names its COM port itself (COM4, DSR/DTR).
constexpr const char* kVendorIni = R"([VendorInformation]
Name=QBX
MessageString=QBX_RP1210_MESSAGE
ErrorString=QBX_RP1210_ERROR
Protocols=1

[ProtocolInformation1]
ProtocolString=J1939
ProtocolDescription=SAE J1939
ProtocolParams=Baud=250,FAST_TRANSPORT
Devices=1,2

[DeviceInformation1]
DeviceName=QBX configured
DeviceDescription=Adapter of the configuration file
DeviceParams=DI 1

[DeviceInformation2]
DeviceName=QBX serial
DeviceDescription=QBX on a serial port
DeviceParams=COM4,B57600

[Heartbeat]
HeartbeatFlag=0
)";

void WriteRp1210Files() {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH121032.INI"), kVendorIni);
}

// J1939 clients on both serial adapters at once: parameter groups of the
// vehicle read through pass-all filters, a request sent blocking and heard on
// the bus, and the disconnect closing the link.
TEST(SerialEndToEnd, Rp1210ClientsOnSerialAdapters) {
  // The real selector and driver libraries beside the test program.
  ::unsetenv("QBX_LIBRARY_PATH");
  ASSERT_TRUE(WriteAdapterIni());
  WriteRp1210Files();
  SimProcess sim({"--serial", "COM3:rts", "--serial", "COM4:dsr", "--vehicle", WriteEngineVehicle()});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();

  struct Device {
    short id;
    const char* port;
    short client = 0;
  };
  Device devices[] = {{1, "COM3"}, {2, "COM4"}};
  for (Device& d : devices) {
    SCOPED_TRACE(d.port);
    d.client = vh.connect(0, d.id, "J1939", 0, 0, 0);
    ASSERT_GE(d.client, 1);
    ASSERT_LE(d.client, api::kMaxClientId);
    EXPECT_TRUE(PortOpen(sim, d.port)) << sim.Command("list");
    EXPECT_EQ(Frames(sim, d.port, kInitDataLinkCode), 1);
  }

  for (std::size_t i = 0; i < std::size(devices); ++i) {
    const Device& d = devices[i];
    SCOPED_TRACE(d.port);
    ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, d.client, nullptr, 0), api::kNoErrors);
    int heard = 0;
    for (const Bytes& msg : ReadCount(vh, d.client, 3)) {
      // Timestamp, PGN, priority, source, destination, data.
      ASSERT_EQ(msg.size(), 18u);
      EXPECT_EQ(msg[4] | (msg[5] << 8) | (msg[6] << 16), 0xFEF1);
      EXPECT_EQ(msg[8], 0) << "source";
      EXPECT_EQ(Bytes(msg.begin() + 10, msg.end()),
                (Bytes{0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
      ++heard;
    }
    EXPECT_GE(heard, 3);

    // A request for PGN 0xFEEC to a destination of its own per adapter,
    // priority 6, from 0xF9; blocking.
    const auto destination = static_cast<std::uint8_t>(0x10 + i);
    const std::uint8_t request[9] = {0x00, 0xEA, 0x00, 6, 0xF9, destination, 0xEC, 0xFE, 0x00};
    EXPECT_EQ(
        vh.sendMessage(d.client, reinterpret_cast<const char*>(request), sizeof request, 0, 1),
        api::kNoErrors);
    char expected[48];
    std::snprintf(expected, sizeof expected, "id=0x18ea%02xf9 data=ecfe00", destination);
    EXPECT_TRUE(Eventually([&] {
      return SentOnBus(sim, d.port).find(expected) != std::string::npos;
    })) << SentOnBus(sim, d.port);
  }

  for (const Device& d : devices) {
    SCOPED_TRACE(d.port);
    EXPECT_EQ(vh.disconnect(d.client), api::kNoErrors);
    EXPECT_TRUE(Eventually([&] { return !PortOpen(sim, d.port); })) << sim.Command("list");
  }
  EXPECT_EQ(sim.Stop(), 0);
}

}  // namespace
}  // namespace qbx::e2e
