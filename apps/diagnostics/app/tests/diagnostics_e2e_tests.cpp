// The diagnostics program's logic (no widgets) against the real stack:
// VH121032 -> QBXMRP32 -> QBXURP2K loaded by name, qbxsim serving the
// demonstration truck on a virtual USB adapter. One connection serves every
// assertion of a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

using diagnostics::ConnectPageLogic;
using diagnostics::DiagnosticsContext;
using diagnostics::TruckGrid;
using diagnostics::WorkerSet;
using Clock = std::chrono::steady_clock;

constexpr const char* kVendorEntry = "VH121032 - QBX Rigel/Sirius USB";
constexpr const char* kDeviceEntry = "150, QBX Sirius USB, USB";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The Windows directory scripts/demo writes, and the vehicle file.
std::string WriteWindowsDirectory(const std::string& vehicleText) {
  qbx::e2e::WriteVendorFiles();
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), "truck.txt");
  qbx::testing::WriteFile(vehicle, vehicleText);
  return vehicle;
}

// The conditions ask the simulator or read models: a poll of 20 ms is enough.
template <typename Done>
bool WaitFor(Done done, int seconds) {
  return qbx::testing::Eventually(done, std::chrono::seconds(seconds),
                                  std::chrono::milliseconds(20));
}

std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string()
                                    : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The program without its windows, as VHDiagnostics runs it.
class Program {
 public:
  Program() {
    devNull_ = std::fopen("/dev/null", "w");
    ctx.out = devNull_;
    ctx.client.SetProgramTitle(diagnostics::kProgramTitle);
    page.Start(plat::JoinPath(plat::WindowsDirectory(), "VHD.INI"));
  }
  ~Program() {
    page.Shutdown();
    std::fclose(devNull_);
  }
  DiagnosticsContext ctx;
  WorkerSet workers{ctx.stop};
  ConnectPageLogic page{ctx, workers};

 private:
  std::FILE* devNull_;
};

class DiagnosticsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("QBX_LIBRARY_PATH"); }
};

TEST_F(DiagnosticsEndToEnd, DemoTruckFillsStoreAndGrids) {
  const std::string vehicle = WriteWindowsDirectory(
      ReadText(QBX_SIM_VEHICLES_DIR "/demo_truck.txt") + "\nrecorder 3\nrecorder 1\n");
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Program program;
  DiagnosticsContext& ctx = program.ctx;

  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
  const auto connected = Clock::now();
  const int sentAtConnect = sim.Count("recorded qbx0 sent");
  ASSERT_TRUE(program.page.Connected()) << ctx.statusLog->Text();
  EXPECT_NE(ctx.j1939Client.load(), diagnostics::kNoClient);
  EXPECT_NE(ctx.j1708Client.load(), diagnostics::kNoClient);
  EXPECT_EQ(ctx.state.OwnJ1939Address.load(), 249);
  EXPECT_EQ(program.page.Controller().AddressText(), "249");

  // The first request cycle, as the adapter sends it, 5 to 8 seconds on.
  ASSERT_TRUE(WaitFor([&] { return sim.Count("recorded qbx0 sent") > sentAtConnect; }, 15));
  const double firstCycle = std::chrono::duration<double>(Clock::now() - connected).count();
  EXPECT_GE(firstCycle, 5.0);
  EXPECT_LE(firstCycle, 8.0);

  // The engine's identification and codes in the store.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& ecu : ctx.store.Snapshot().j1939Ecus) {
          if (ecu.sourceAddress == 0 && !ecu.vin.View().empty() && !ecu.softwareId.View().empty() &&
              !ecu.make.View().empty()) {
            return true;
          }
        }
        return false;
      },
      20));
  const diagnostics::StoreSnapshot store = ctx.store.Snapshot();
  for (const auto& ecu : store.j1939Ecus) {
    if (ecu.sourceAddress != 0) continue;
    EXPECT_NE(ecu.vin.Str().find("1V9HT7A41RN204815"), std::string::npos) << ecu.vin.Str();
    EXPECT_NE(ecu.make.Str().find("NRDRA"), std::string::npos) << ecu.make.Str();
    EXPECT_NE(ecu.softwareId.Str().find("ECM 4.12.0"), std::string::npos) << ecu.softwareId.Str();
  }
  std::vector<int> activeSpns;
  for (const auto& fault : store.j1939Faults) {
    if (fault.type == 1 && fault.sourceAddress == 0) activeSpns.push_back(fault.spn);
  }
  std::sort(activeSpns.begin(), activeSpns.end());
  EXPECT_EQ(activeSpns, (std::vector<int>{97, 111, 3251}));

  // J1587: the engine's texts and its PID 194 codes.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto s = ctx.store.Snapshot();
        bool vin = false;
        for (const auto& ecu : s.j1587Ecus)
          vin = vin || (ecu.mid == 128 && !ecu.vin.View().empty());
        return vin && !s.j1587Faults.empty();
      },
      20));
  for (const auto& ecu : ctx.store.Snapshot().j1587Ecus) {
    if (ecu.mid == 128) {
      EXPECT_NE(ecu.vin.Str().find("1V9HT7A41RN204815"), std::string::npos) << ecu.vin.Str();
    }
  }
  bool engineCode = false;
  for (const auto& fault : ctx.store.Snapshot().j1587Faults) engineCode |= fault.mid == 128;
  EXPECT_TRUE(engineCode);

  // Truck Data cells from both networks: engine speed (1450 rpm) and vehicle
  // speed (88 km/h).
  auto cell = [&](TruckGrid grid, int row, int col) {
    return Trim(ctx.truck.Cell(grid, row, col));
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        return cell(TruckGrid::Dynamic, 1, 2) != "N/A" && !cell(TruckGrid::Dynamic, 1, 2).empty();
      },
      20));
  EXPECT_EQ(cell(TruckGrid::Dynamic, 1, 1), "1450");
  EXPECT_EQ(cell(TruckGrid::Dynamic, 1, 2), "1450");
  EXPECT_EQ(cell(TruckGrid::Dynamic, 2, 1).substr(0, 2), "88");

  // The print thread's grids.
  ASSERT_TRUE(WaitFor([&] { return !ctx.j1939EcuGrid->Text(1, 0).empty(); }, 5));
  EXPECT_FALSE(ctx.j1587FaultGrid->Text(1, 0).empty());

  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);  // disconnect
  EXPECT_FALSE(program.page.Connected());
  EXPECT_EQ(program.workers.Running(), 0);
  EXPECT_EQ(ctx.j1939Client.load(), diagnostics::kNoClient);
  EXPECT_EQ(ctx.j1708Client.load(), diagnostics::kNoClient);
  EXPECT_EQ(ctx.client.OpenClientCount(), 0);
}

TEST_F(DiagnosticsEndToEnd, ClaimFallsBackTo250) {
  const std::string vehicle =
      WriteWindowsDirectory(ReadText(QBX_SIM_VEHICLES_DIR "/demo_truck_249.txt"));
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Program program;
  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(program.page.Connected()) << program.ctx.statusLog->Text();
  EXPECT_EQ(program.ctx.state.OwnJ1939Address.load(), 250);
  EXPECT_NE(program.ctx.statusLog->Text().find("Successfully claimed J1939 Address (250)."),
            std::string::npos);
}

// A short CAN log made for the test, replayed onto the bus: EEC1 with 1000 rpm
// (0x1F40 x 0.125) and CCVS with 75 km/h (0x4B00 / 256), i.e. 46.6 mph.
TEST_F(DiagnosticsEndToEnd, ReplayedLogDecodedIntoTruckData) {
  std::string log;
  for (int i = 0; i < 20; ++i) {
    char line[120];
    std::snprintf(line, sizeof line,
                  "(1700000000.%06d) can0 0CF00400#F07D7D401F00F07D\n"
                  "(1700000000.%06d) can0 18FEF100#F0004BFFFFFFFFFF\n",
                  i * 50000, i * 50000 + 10000);
    log += line;
  }
  const std::string logPath = plat::JoinPath(plat::WindowsDirectory(), "cruise.log");
  qbx::testing::WriteFile(logPath, log);
  const std::string vehicle = WriteWindowsDirectory("j1939-replay 3 file=" + logPath + " loop=1\n");
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Program program;
  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(program.page.Connected()) << program.ctx.statusLog->Text();
  auto cell = [&](int row, int col) {
    return Trim(program.ctx.truck.Cell(TruckGrid::Dynamic, row, col));
  };
  ASSERT_TRUE(WaitFor(
      [&] { return cell(1, 1) == "1000" && !cell(2, 1).empty() && cell(2, 1) != "N/A"; }, 20))
      << cell(1, 1) << " / " << cell(2, 1);
  EXPECT_EQ(cell(1, 4), "1000");             // rpm in both unit columns
  EXPECT_EQ(cell(2, 1).substr(0, 2), "75");  // km/h
  EXPECT_EQ(cell(2, 4).substr(0, 2), "46");  // mph
}

// With its heartbeat on, the library answers the program's requests with
// ERR_HARDWARE_NOT_RESPONDING while the adapter is away: one status line says
// so however many requests fail, and one says when it answers again.
TEST_F(DiagnosticsEndToEnd, PulledAdapterIsReportedOnceAndItsReturnOnce) {
  std::string vendorIni = kDemoVendorIni;
  vendorIni.replace(vendorIni.find("HeartbeatFlag=0"), 15, "HeartbeatFlag=1");
  WriteVendorFiles(vendorIni);
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), "truck.txt");
  qbx::testing::WriteFile(vehicle, ReadText(QBX_SIM_VEHICLES_DIR "/demo_truck.txt"));
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Program program;
  DiagnosticsContext& ctx = program.ctx;
  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(program.page.Connected()) << ctx.statusLog->Text();
  ASSERT_TRUE(WaitFor([&] { return ctx.j1939Activity.Count() > 0; }, 10));

  const auto count = [&](const std::string& text) {
    const std::string log = ctx.statusLog->Text();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string lost =
      "Adapter not responding (J1939: ERR_HARDWARE_NOT_RESPONDING).  No messages until it "
      "answers again...";
  const std::string back = "Adapter answering again.";
  ASSERT_EQ(sim.Command("detach qbx0"), "ok");
  // The next request cycle (every 6 s) meets the library's verdict.
  ASSERT_TRUE(WaitFor([&] { return count(lost) > 0; }, 15)) << ctx.statusLog->Text();
  ASSERT_EQ(sim.Command("attach qbx0"), "ok");
  ASSERT_TRUE(WaitFor([&] { return count(back) > 0; }, 20)) << ctx.statusLog->Text();
  const std::uint64_t marked = ctx.j1939Activity.Count();
  EXPECT_TRUE(WaitFor([&] { return ctx.j1939Activity.Count() > marked; }, 10));
  EXPECT_EQ(count(lost), 1) << ctx.statusLog->Text();
  EXPECT_EQ(count(back), 1);
}

// A truck on which two controllers send CCVS, one of them without a speed
// (logs/two_senders.log, looping): the engine's value stands against the other's
// N/A while it is less than 5 s old; the engine's own N/A, or the other's
// after 5 s without a value, is shown. The log's markers (engine speed from a
// third sender) tell which point of the log a copy of the grid shows.
TEST_F(DiagnosticsEndToEnd, TwoSendersOfOneGroupKeepTheValue) {
  // Beside the vehicle file: a path with blanks would not fit its line.
  const std::string logPath = plat::JoinPath(plat::WindowsDirectory(), "two_senders.log");
  qbx::testing::WriteFile(logPath, ReadText(QBX_DIAG_TEST_LOGS_DIR "/two_senders.log"));
  const std::string vehicle = WriteWindowsDirectory("j1939-replay 3 file=" + logPath + " loop=1\n");
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  // The log's five comment lines are no frames.
  EXPECT_NE(sim.Command("recorded qbx0").find(" replay-skipped=5"), std::string::npos)
      << sim.Command("recorded qbx0");
  Program program;
  program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(program.page.Connected()) << program.ctx.statusLog->Text();

  // One copy of the grid: the marker and the speed as one decoded message left them.
  diagnostics::TruckCells cells;
  auto reaches = [&](const char* marker) {
    return WaitFor(
        [&] {
          cells = program.ctx.truck.Copy(TruckGrid::Dynamic);
          return Trim(cells[1][diagnostics::kColJ1939Metric]) == marker;
        },
        30);
  };
  // From the start of the log on, every message of it has been decoded.
  ASSERT_TRUE(reaches("1000")) << Trim(cells[1][diagnostics::kColJ1939Metric]);
  struct Checkpoint {
    const char* marker;
    const char* what;
    const char* kmh;
    const char* mph;
  };
  const Checkpoint checkpoints[] = {
      {"2000", "the other's N/A right after the engine's value", "75", "46"},
      {"3000", "the engine's own N/A", "N/A", "N/A"},
      {"4000", "the other's N/A 2.5 s after the engine's value", "75", "46"},
      {"5000", "the other's N/A 6 s after the engine's value", "N/A", "N/A"},
  };
  for (const auto& c : checkpoints) {
    ASSERT_TRUE(reaches(c.marker)) << c.what;
    EXPECT_EQ(Trim(cells[2][diagnostics::kColJ1939Metric]), c.kmh) << c.what;
    EXPECT_EQ(Trim(cells[2][diagnostics::kColJ1939English]), c.mph) << c.what;
  }
}

}  // namespace
}  // namespace qbx::e2e
