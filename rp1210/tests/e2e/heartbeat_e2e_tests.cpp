// The RP1210 library's heartbeat end to end: VH121032 loaded by name, its
// clients connected with HeartbeatFlag=1 to a USB adapter and to serial
// adapters of both line disciplines, all served by the simulator from a
// process of its own, with the real time-outs. The adapters are power-cycled
// and the simulator killed and started again under the clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/temp_dir.h"
#include "rp1210_binding.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Device 1 is the USB adapter; device 2 is adapter 1 of the adapter
// configuration file (COM3 with "/H", RTS/CTS); device 3 names its COM port
// itself (COM4, DSR/DTR).
constexpr const char* kVendorIni = R"([VendorInformation]
Name=QBX
MessageString=QBX_RP1210_MESSAGE
ErrorString=QBX_RP1210_ERROR
Protocols=1

[ProtocolInformation1]
ProtocolString=J1939
ProtocolDescription=SAE J1939
ProtocolParams=Baud=250
Devices=1,2,3

[DeviceInformation1]
DeviceName=QBX Sirius USB
DeviceDescription=QBX Sirius USB
DeviceParams=USB

[DeviceInformation2]
DeviceName=QBX configured
DeviceDescription=Adapter of the configuration file
DeviceParams=DI 1

[DeviceInformation3]
DeviceName=QBX serial
DeviceDescription=QBX on a serial port
DeviceParams=COM4,B57600

[Heartbeat]
HeartbeatFlag=1
)";

void WriteIniFiles() {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH121032.INI"), kVendorIni);
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH_QBX32.ini"),
                          "[QBXInformation1]\r\nQBXParams=COM3,/H,B115200\r\n");
}

// An engine controller sending PGN 0xFEF1 every `period` ms on the J1939
// channel, numbering its messages in their first four data bytes.
std::string WriteVehicle(int period) {
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), "truck.txt");
  qbx::testing::WriteFile(vehicle,
                          "j1939-periodic 3 pgn=0xFEF1 source=0 period=" + std::to_string(period) +
                              " counter=0-3 data=00 00 00 00 55 66 77 88\n");
  return vehicle;
}

std::uint32_t PgnOf(const Bytes& m) {
  return m[4] | (std::uint32_t{m[5]} << 8) | (std::uint32_t{m[6]} << 16);
}

// The engine's parameter group reaches the client again (after whatever was
// on its way): several of its messages within the limit.
bool TrafficFlows(const Rp1210Library& vh, short client, std::chrono::milliseconds limit) {
  ReadFor(vh, client, 100ms);
  const auto fef1 = [](const std::vector<Bytes>& read) {
    return std::count_if(read.begin(), read.end(),
                         [](const Bytes& m) { return m.size() == 18 && PgnOf(m) == 0xFEF1; });
  };
  return fef1(ReadUntil(
             vh, client, [&](const auto& read) { return fef1(read) >= 3; }, limit)) >= 3;
}

int DataLinkInits(SimProcess& sim, const std::string& adapter) {
  const std::string reply = sim.Command("frames " + adapter + " 1");
  return reply.rfind("ok ", 0) == 0 ? std::atoi(reply.c_str() + 3) : -1;
}

// A request for PGN 0xFEEC from 0xF9 to the engine; not blocking.
constexpr char kRequest[9] = {0x00,
                              static_cast<char>(0xEA),
                              0x00,
                              6,
                              static_cast<char>(0xF9),
                              0x00,
                              static_cast<char>(0xEC),
                              static_cast<char>(0xFE),
                              0x00};

// Runs a call every 100 ms on a thread of its own until it goes out of scope.
class EveryTenthOfASecond {
 public:
  template <typename Fn>
  explicit EveryTenthOfASecond(Fn fn)
      : thread_([this, fn] {
          while (!stop_) {
            fn();
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~EveryTenthOfASecond() {
    stop_ = true;
    thread_.join();
  }
  EveryTenthOfASecond(const EveryTenthOfASecond&) = delete;
  EveryTenthOfASecond& operator=(const EveryTenthOfASecond&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One adapter: how the simulator serves it and which device reaches it.
struct AdapterCase {
  const char* name;
  const char* simOption;  // --usb or --serial
  const char* simAdapter;
  short device;
  int powerCycles;
  int groupPeriod;  // ms
};

const AdapterCase kAdapters[] = {
    {"Usb", "--usb", "qbx0", 1, 3, 10},
    {"RtsCts", "--serial", "COM3:rts", 2, 0, 10},
    {"DsrDtr", "--serial", "COM4:dsr", 3, 0, 10},
};

void PrintTo(const AdapterCase& c, std::ostream* out) {
  *out << c.name;
}

class HeartbeatEndToEnd : public ::testing::TestWithParam<AdapterCase> {};

// One connection serves every assertion. Connected right after the simulator
// started, the client is served again after each power cycle of the adapter
// (6 s apart) within the heartbeat's cycles, the adapter set up once per
// cycle. Then the simulator is killed while the client sends every 100 ms: a
// blocked read answers -162 in bounded time, sends answer 142, and once the
// simulator runs again the adapter is opened again and set up, and traffic
// flows.
TEST_P(HeartbeatEndToEnd, AdapterComesBackAfterPowerCyclesAndADeath) {
  const AdapterCase& adapter = GetParam();
  const std::string name = std::string(adapter.simAdapter).substr(0, 4);
  // The real selector and driver libraries beside the test program.
  ::unsetenv("QBX_LIBRARY_PATH");
  WriteIniFiles();
  const std::vector<std::string> arguments{adapter.simOption, adapter.simAdapter, "--vehicle",
                                           WriteVehicle(adapter.groupPeriod)};
  auto sim = std::make_unique<SimProcess>(arguments);
  ASSERT_TRUE(sim->Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();

  const short client = vh.connect(0, adapter.device, "J1939", 0, 0, 0);
  ASSERT_GE(client, 1);
  ASSERT_LE(client, api::kMaxClientId);
  Clock::time_point lastChange = Clock::now();
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, client, nullptr, 0), api::kNoErrors);
  EXPECT_TRUE(TrafficFlows(vh, client, 2s));

  for (int cycle = 1; cycle <= adapter.powerCycles; ++cycle) {
    SCOPED_TRACE("power cycle " + std::to_string(cycle));
    std::this_thread::sleep_until(lastChange + 6s);
    const int inits = DataLinkInits(*sim, name);
    ASSERT_EQ(sim->Command("reset-adapter " + name), "ok");
    lastChange = Clock::now();
    // A quiet second, a cycle to ask, the rebuild: well within 5 s.
    EXPECT_TRUE(TrafficFlows(vh, client, 5s));
    EXPECT_EQ(DataLinkInits(*sim, name), inits + 1) << "set up once";
  }

  SCOPED_TRACE("simulator killed");
  // The client sends on while the adapter is gone; once it is back, what the
  // client queued meanwhile must go or end (a sender still at it would keep
  // the queue full on a slow machine).
  auto sender = std::make_unique<EveryTenthOfASecond>(
      [&] { vh.sendMessage(client, kRequest, sizeof kRequest, 0, 0); });
  auto read = std::async(std::launch::async, [&vh, client] {
    char buffer[64];
    // Messages still on their way come first.
    for (;;) {
      const short n = vh.readMessage(client, buffer, sizeof buffer, 1);
      if (n < 0) return n;
    }
  });
  sim->Kill();
  // A quiet second, then the timer question's own time-outs on a dead link.
  if (read.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no -162";
    vh.disconnect(client);  // ends the read
    return;
  }
  EXPECT_EQ(read.get(), -api::kErrHardwareStatusChange);
  EXPECT_EQ(vh.sendMessage(client, kRequest, sizeof kRequest, 0, 1),
            api::kErrHardwareNotResponding);

  sim = std::make_unique<SimProcess>(arguments);
  ASSERT_TRUE(sim->Started());
  EXPECT_TRUE(TrafficFlows(vh, client, 20s)) << "not set up again";
  EXPECT_EQ(DataLinkInits(*sim, name), 1);
  sender.reset();
  // What the client queued while the adapter died goes or ends first.
  short sent = 0;
  EXPECT_TRUE(Eventually([&] {
    sent = vh.sendMessage(client, kRequest, sizeof kRequest, 0, 1);
    return sent == api::kNoErrors;
  })) << "the last blocking send answered "
      << sent;
  EXPECT_EQ(vh.disconnect(client), api::kNoErrors);
  EXPECT_EQ(sim->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, HeartbeatEndToEnd, ::testing::ValuesIn(kAdapters),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) {
                           return std::string(info.param.name);
                         });

// A connected client read by a thread of its own, waiting for each message:
// the numbers of the engine's messages in order of arrival, and the reads
// that answered -162. Disconnecting the client ends the reading; going out
// of scope disconnects it when the test has not.
class CountingClient {
 public:
  CountingClient(const Rp1210Library& vh, short client)
      : vh_(vh), client_(client), thread_([this] { Run(); }) {}
  ~CountingClient() {
    Disconnect();
    thread_.join();
  }
  CountingClient(const CountingClient&) = delete;
  CountingClient& operator=(const CountingClient&) = delete;

  short Disconnect() {
    return disconnected_.exchange(true) ? api::kNoErrors : vh_.disconnect(client_);
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_.size();
  }
  std::vector<std::uint32_t> Numbers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  int StatusChanges() const { return statusChanges_; }

 private:
  void Run() {
    char buffer[64];
    for (;;) {
      const short n = vh_.readMessage(client_, buffer, sizeof buffer, 1);
      if (n == -api::kErrHardwareStatusChange) {
        ++statusChanges_;
        continue;
      }
      if (n < 0) return;  // disconnected
      const Bytes m(buffer, buffer + n);
      if (m.size() != 18 || PgnOf(m) != 0xFEF1) continue;
      const std::uint32_t number = m[10] | (std::uint32_t{m[11]} << 8) |
                                   (std::uint32_t{m[12]} << 16) | (std::uint32_t{m[13]} << 24);
      std::lock_guard<std::mutex> lock(mutex_);
      numbers_.push_back(number);
    }
  }

  const Rp1210Library& vh_;
  const short client_;
  std::atomic<bool> disconnected_{false};
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> numbers_;
  std::atomic<int> statusChanges_{0};
  std::thread thread_;
};

class HeartbeatSilence : public ::testing::TestWithParam<AdapterCase> {};

// The adapter falls silent long enough for the client's heartbeat to find it
// mute (a read answers -162), while the client sends and asks for the
// hardware status every 100 ms, and then answers again with its timer run
// on: it never lost its data link or mailboxes, so nothing is set up again
// and, from the first message after the silence on, none is lost.
TEST_P(HeartbeatSilence, AdapterBackFromSilenceIsNotSetUpAgain) {
  const AdapterCase& adapter = GetParam();
  const std::string name = std::string(adapter.simAdapter).substr(0, 4);
  ::unsetenv("QBX_LIBRARY_PATH");
  WriteIniFiles();
  SimProcess sim(
      {adapter.simOption, adapter.simAdapter, "--vehicle", WriteVehicle(adapter.groupPeriod)});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short id = vh.connect(0, adapter.device, "J1939", 0, 0, 0);
  ASSERT_GE(id, 1);
  CountingClient client(vh, id);
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, id, nullptr, 0), api::kNoErrors);
  ASSERT_TRUE(Eventually([&] { return client.Count() >= 10; }));
  const int inits = DataLinkInits(sim, name);
  std::size_t before = 0;  // messages read before the adapter answers again
  {
    const EveryTenthOfASecond caller([&] {
      vh.sendMessage(id, kRequest, sizeof kRequest, 0, 0);
      char status[16];
      vh.getHardwareStatus(id, status, sizeof status, 0);
    });
    ASSERT_EQ(sim.Command("silence " + name), "ok");
    // Answering again as soon as the heartbeat found the adapter mute keeps
    // the silence well short of the time after which a mute link is opened
    // anew, however slowly a loaded machine runs the questions.
    ASSERT_TRUE(Eventually([&] { return client.StatusChanges() >= 1; }, 20s))
        << "the heartbeat did not find the adapter mute";
    before = client.Count();
    ASSERT_EQ(sim.Command("attach " + name), "ok");
    // A second and a half of the group after the silence: the loss of a
    // rebuild came within a quarter of a second.
    ASSERT_TRUE(Eventually([&] { return client.Count() >= before + 150; }, 20s));
  }
  EXPECT_EQ(client.StatusChanges(), 1) << "the heartbeat did not find the adapter mute";
  const std::vector<std::uint32_t> numbers = client.Numbers();
  std::uint32_t lost = 0;
  for (std::size_t i = before + 1; i < numbers.size(); ++i) {
    lost += numbers[i] - numbers[i - 1] - 1;
  }
  EXPECT_EQ(lost, 0u) << "messages lost after the first one back";
  EXPECT_EQ(DataLinkInits(sim, name), inits) << "the data link was set up again";
  EXPECT_TRUE(Eventually([&] {
    return vh.sendMessage(id, kRequest, sizeof kRequest, 0, 1) == api::kNoErrors;
  })) << "sends do not go out again";
  EXPECT_EQ(client.Disconnect(), api::kNoErrors);
  EXPECT_EQ(sim.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Adapters, HeartbeatSilence, ::testing::ValuesIn(kAdapters),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qbx::e2e
