// The pages' actions against the real stack and the simulator's demo truck:
// the J1939 fault clear, the truck report and the trip reset with the
// controllers' acknowledgements. One connection serves every assertion.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/app/fault_clear.h"
#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/trip_reset.h"
#include "qbx/diagnostics/app/truck_report.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

using namespace diagnostics;
using Clock = std::chrono::steady_clock;

constexpr const char* kVendorEntry = "VH121032 - QBX Rigel/Sirius USB";
constexpr const char* kDeviceEntry = "150, QBX Sirius USB, USB";

// The conditions ask the simulator or read models: a poll of 20 ms is enough.
template <typename Done>
bool WaitFor(Done done, int seconds) {
  return qbx::testing::Eventually(done, std::chrono::seconds(seconds),
                                  std::chrono::milliseconds(20));
}

// The codes of a controller in the store: (SPN, FMI) of the given type
// (1 active, 2 previously active).
std::set<std::pair<int, int>> Codes(const CVehicleDataStore& store, int source, int type) {
  std::set<std::pair<int, int>> out;
  for (const J1939FaultRecord& f : store.Snapshot().j1939Faults) {
    if (f.sourceAddress == source && f.type == type) out.emplace(f.spn, f.fmi);
  }
  return out;
}

class PagesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QBX_LIBRARY_PATH");
    WriteVendorFiles();
    devNull_ = std::fopen("/dev/null", "w");
    ctx_.out = devNull_;
    ctx_.client.SetProgramTitle(kProgramTitle);
  }
  void TearDown() override {
    page_.Shutdown();
    std::fclose(devNull_);
  }

  std::FILE* devNull_ = nullptr;
  DiagnosticsContext ctx_;
  WorkerSet workers_{ctx_.stop};
  ConnectPageLogic page_{ctx_, workers_};
};

TEST_F(PagesEndToEnd, DemoTruckFaultClearReportAndTripReset) {
  SimProcess sim({"--usb", "qbx0", "--vehicle", QBX_SIM_VEHICLES_DIR "/demo_truck.txt"});
  ASSERT_TRUE(sim.Started());
  page_.Start(plat::JoinPath(plat::WindowsDirectory(), "VHD.INI"));
  page_.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(page_.Connected()) << ctx_.statusLog->Text();
  ASSERT_EQ(ctx_.state.OwnJ1939Address.load(), 249);

  // The engine's active codes (DM1) and, after the first request cycle, its
  // previously active ones (DM2) and its VIN.
  const std::set<std::pair<int, int>> active = {{111, 18}, {97, 15}, {3251, 0}};
  const std::set<std::pair<int, int>> previous = {{94, 1}, {168, 4}};
  ASSERT_TRUE(WaitFor(
      [&] {
        bool vin = false;
        for (const auto& ecu : ctx_.store.Snapshot().j1939Ecus) {
          vin = vin || (ecu.sourceAddress == 0 && !ecu.vin.View().empty());
        }
        return vin && Codes(ctx_.store, 0, 1) == active && Codes(ctx_.store, 0, 2) == previous;
      },
      25))
      << ctx_.statusLog->Text();

  // The truck report after a few seconds of traffic: the grids the print
  // thread filled, with the headers the pages give them.
  SetUpGridModel(*ctx_.j1587EcuGrid, J1587ComponentColumns());
  SetUpGridModel(*ctx_.j1587FaultGrid, J1587FaultColumns());
  SetUpGridModel(*ctx_.j1939EcuGrid, J1939ComponentColumns());
  SetUpGridModel(*ctx_.j1939FaultGrid, J1939FaultColumns());
  ASSERT_TRUE(WaitFor([&] { return !ctx_.j1939FaultGrid->Text(1, 0).empty(); }, 5));
  const std::string report =
      TruckReportWriter::Render(ReportGridsOf(ctx_), "Fri Dec  4 09:05:03 2026");
  EXPECT_NE(report.find("1V9HT7A41RN204815"), std::string::npos);
  for (const char* spn :
       {"<TD CLASS=btext>111</TD>", "<TD CLASS=btext>97</TD>", "<TD CLASS=btext>3251</TD>"}) {
    EXPECT_NE(report.find(spn), std::string::npos) << spn;
  }

  // "Clear J1939 Faults": DM3 clears the previously active codes; the active
  // ones come back with the next DM1.
  FaultClearSequence(ctx_).ClearJ1939();
  EXPECT_TRUE(Codes(ctx_.store, 0, 2).empty());
  const std::uint16_t cycle = ctx_.requestCycleCounter.load();
  ASSERT_TRUE(WaitFor([&] { return ctx_.requestCycleCounter.load() != cycle; }, 15));
  // The DM2 answers of that cycle.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(Codes(ctx_.store, 0, 2).empty());
  EXPECT_EQ(Codes(ctx_.store, 0, 1), active);

  // The trip reset: the engine acknowledges, the transmission refuses, the
  // brakes say nothing.
  TripResetController dialog(ctx_);
  dialog.OnResetTrip();
  const auto statusOf = [&](int address) -> const ControllerRow* {
    for (const ControllerRow& row : dialog.Rows()) {
      if (row.address == address) return &row;
    }
    return nullptr;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        dialog.Poll();
        const ControllerRow* engine = statusOf(0);
        const ControllerRow* transmission = statusOf(3);
        return engine && transmission && engine->status == "ACK" && transmission->status == "NAK";
      },
      5));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  dialog.Poll();
  EXPECT_EQ(statusOf(0)->background, kPageGreen);
  EXPECT_EQ(statusOf(3)->background, kPageRed);
  ASSERT_NE(statusOf(11), nullptr);
  EXPECT_EQ(statusOf(11)->status, "Sent");
  EXPECT_FALSE(statusOf(11)->background.has_value());
  dialog.Close();
  EXPECT_FALSE(ctx_.state.TripResetActive.load());
}

}  // namespace
}  // namespace qbx::e2e
