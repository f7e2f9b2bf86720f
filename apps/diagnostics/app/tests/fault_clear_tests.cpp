/*
 * Checks what a fault clear sends, reports and resets on J1939 and J1587, and how lamp bytes turn
 * into flags and colours. Sent messages are captured by a shared fake and reduced to source and
 * destination pairs or target MIDs, which are compared in send order. The J1587 clear pauses after
 * each MID, so its tests install a manual clock and step it by hand from the test thread while the
 * clear runs on another. Each step has to wait until the clear is asleep on that clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pages_test_support.h"
#include "qbx/diagnostics/app/fault_clear.h"
#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/platform/clock.h"

namespace qbx::diagnostics::testing {
namespace {

using SourceDestination = std::pair<int, int>;

// The DM3 requests among the sent messages: (source, destination).
std::vector<SourceDestination> Dm3Requests() {
  std::vector<SourceDestination> out;
  for (const SentMessage& m : SendFake::Get().Sent()) {
    const auto& b = m.bytes;
    // A request (PGN 0xEA00) for PGN 0xFECC, which is 65228 or DM3, both low byte first. Bytes 4
    // and 5 are source and destination.
    if (b.size() == 9 && b[0] == 0x00 && b[1] == 0xEA && b[2] == 0x00 && b[6] == 0xCC &&
        b[7] == 0xFE && b[8] == 0x00) {
      out.emplace_back(b[4], b[5]);
    }
  }
  return out;
}

// The J1587 fault clears among the sent messages: the target MIDs.
std::vector<int> J1587Clears() {
  std::vector<int> out;
  for (const SentMessage& m : SendFake::Get().Sent()) {
    const std::vector<std::uint8_t> head = {0x08, 0xAC, 0xC3, 0x03};
    // Matches the length and the four head bytes; byte 4 is the target MID. The last two bytes are
    // not compared, so a wrong value there would go unnoticed here.
    if (m.bytes.size() == 7 && std::equal(head.begin(), head.end(), m.bytes.begin())) {
      out.push_back(m.bytes[4]);
    }
  }
  return out;
}

// Seeds a mark in each place a J1939 clear has to reset, then checks them together, so one
// forgotten place fails the test.
class FaultClear : public PagesTest {
 protected:
  // A trouble code in the store and the grid, lamps lit.
  void SeedJ1939Faults() {
    J1939FaultCode code;
    code.type = 1;
    code.sourceAddress = 0;
    code.spn = 100;
    code.fmi = 1;
    ctx_.store.StoreJ1939Fault(code);
    // A wrong header text shows that the clear writes the header row again; an untouched correct
    // header would prove nothing.
    ctx_.j1939FaultGrid->SetText(0, 0, "stale header");
    ctx_.j1939FaultGrid->SetText(1, 0, "A");
    // 0x14 is 00 01 01 00 in bit pairs, so the stop and warning lamps are on, in line with the
    // flags set below.
    ctx_.lamps.Record(0, {0x14, 0});
    ctx_.state.J1939LampFlags = kStopLampFlag | kWarningLampFlag;
  }
  bool J1939FaultsCleared() const {
    return ctx_.store.J1939FaultCount() == 0 && ctx_.j1939FaultGrid->Text(1, 0).empty() &&
           ctx_.j1939FaultGrid->Text(0, 0) == "A/I" && ctx_.j1939FaultGrid->Text(0, 15) == "CM" &&
           ctx_.lamps.Snapshot().empty() && ctx_.state.J1939LampFlags.load() == 0;
  }
};

// Runs the whole clear once per case. The global request to 255 goes first, then one per heard ECU
// in ascending address order, even when 3 was heard before 0. An own address of 255 means none is
// claimed: nothing is sent, yet the local faults are still cleared. Without a connection nothing
// is sent or cleared.
TEST_F(FaultClear, J1939Sequences) {
  const std::string global = "J1939 Fault Clear Request Sent globally to all ECUs.\n";
  const struct Case {
    const char* name;
    bool connected;
    int own;
    std::vector<std::uint8_t> ecus;
    std::optional<int> failingDestination;
    std::vector<SourceDestination> sends;
    std::string status;
    bool errorReport;
    bool cleared;
  } cases[] = {
      {"not connected", false, 249, {0, 3}, {}, {}, "", false, false},
      {"no ECUs", true, 249, {}, {}, {{249, 255}}, global, false, true},
      {"ECUs 0 and 3, the send to 0 failing",
       true,
       249,
       {3, 0},
       0,
       {{249, 255}, {249, 0}, {249, 3}},
       global + "J1939 Fault Clear Request Sent for ECU (0).\n"
                "J1939 Fault Clear Request Sent for ECU (3).\n",
       true,
       true},
      {"own address 250",
       true,
       250,
       {0},
       {},
       {{250, 255}, {250, 0}},
       global + "J1939 Fault Clear Request Sent for ECU (0).\n",
       false,
       true},
      {"no own address",
       true,
       255,
       {0, 3},
       {},
       {},
       "J1939 Fault Clear not sent: no J1939 address is claimed.\n",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so sends, status text, client and store start afresh each time.
    // The case after the failing one sends to address 0 again and expects no error, so the failure
    // rule must not survive either.
    SendFake::Get().Reset();
    ctx_.statusLog->Clear();
    ctx_.j1939Client = kNoClient;
    ctx_.store.ClearStore();
    // Output accumulates over the cases; its length here marks where this case's report begins.
    const std::string outBefore = Out();
    if (c.connected) Connect(c.own);
    for (const std::uint8_t ecu : c.ecus) HearJ1939(ecu);
    SeedJ1939Faults();
    const std::uint64_t marksBefore = ctx_.j1939Activity.Count();
    if (c.failingDestination) {
      const int failing = *c.failingDestination;
      SendFake::Get().FailWhen([failing](const SentMessage& m) -> short {
        // Fails only the request addressed to that ECU. The global request still passes, and the
        // expected sends show that a failure at 0 does not keep the clear from going on to 3.
        return m.bytes.size() == 9 && m.bytes[5] == failing ? rp1210::kErrTxQueueFull : 0;
      });
    }

    FaultClearSequence(ctx_).ClearJ1939();

    EXPECT_EQ(Dm3Requests(), c.sends);
    EXPECT_EQ(Status(), c.status);
    const std::string report = Out().substr(outBefore.size());
    EXPECT_EQ(report.find("RP1210_SendMessage") != std::string::npos, c.errorReport) << report;
    // The error report adds exactly one activity mark; a case without an error adds none.
    EXPECT_EQ(ctx_.j1939Activity.Count() - marksBefore, c.errorReport ? 1u : 0u);
    EXPECT_EQ(J1939FaultsCleared(), c.cleared);
  }
}

// The MIDs are heard out of order and cleared in ascending order. Three MIDs at 100 ms each make
// the clock move 300 ms, so the pause follows the last MID too.
TEST_F(FaultClear, J1587SendsOneClearPerMidAtOneHundredMillisecondsEach) {
  Connect();
  for (const std::uint8_t mid : {136, 128, 130}) HearJ1587(mid);
  ctx_.store.StoreJ1587Fault(128, 1, 1, 84, 2, 1, 1);
  ctx_.j1587FaultGrid->SetText(1, 0, "A");
  plat::ManualClock clock;
  plat::ScopedClock clockScope(clock);
  const plat::Millis start = clock.Now();

  // The clear blocks in its pauses, so it needs its own thread while this one moves the clock.
  std::thread clear([&] { FaultClearSequence(ctx_).ClearJ1587(); });
  for (std::size_t i = 1; i <= 3; ++i) {
    // The i-th clear went out and its 100 ms have begun.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline uses real time because the manual clock moves only when the test advances it; a
    // clear that never sends then fails the test and does not hang it here.
    while (SendFake::Get().Sent().size() < i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // Advancing before the clear is asleep would move the time too early, and its pause would then
    // wait for a further 100 ms that this round does not give.
    ASSERT_TRUE(clock.AwaitSleepers(1));
    clock.Advance(100);
  }
  clear.join();

  EXPECT_EQ(J1587Clears(), (std::vector<int>{128, 130, 136}));
  EXPECT_EQ(Status(),
            "J1587 Fault Clear Request Sent for ECU (128).\n"
            "J1587 Fault Clear Request Sent for ECU (130).\n"
            "J1587 Fault Clear Request Sent for ECU (136).\n");
  EXPECT_EQ(clock.Now() - start, 300);
  EXPECT_EQ(ctx_.store.J1587FaultCount(), 0u);
  EXPECT_TRUE(ctx_.j1587FaultGrid->Text(1, 0).empty());
  EXPECT_EQ(ctx_.j1587FaultGrid->Text(0, 5), "Code/FMI Description");
}

TEST_F(FaultClear, J1587WithoutAClientDoesNothing) {
  Connect();
  // Only the J1708 client is taken away. Both the worker start and the direct call must then leave
  // the stored fault in place, as no ECU was asked to clear it.
  ctx_.j1708Client = kNoClient;
  HearJ1587(128);
  ctx_.store.StoreJ1587Fault(128, 1, 1, 84, 2, 1, 1);
  WorkerSet workers(ctx_.stop);
  FaultClearSequence sequence(ctx_);
  EXPECT_FALSE(sequence.StartJ1587Clear(workers));
  sequence.ClearJ1587();
  EXPECT_TRUE(SendFake::Get().Sent().empty());
  EXPECT_EQ(ctx_.store.J1587FaultCount(), 1u);
  EXPECT_EQ(Status(), "");
}

// On a worker: the button stays disabled until the last MID is done, a second
// press meanwhile starts nothing, and a stop between MIDs ends the sends.
TEST_F(FaultClear, J1587OnAWorkerStopsBetweenMids) {
  Connect();
  for (const std::uint8_t mid : {128, 130, 136}) HearJ1587(mid);
  plat::ManualClock clock;
  plat::ScopedClock clockScope(clock);
  WorkerSet workers(ctx_.stop);
  FaultClearSequence sequence(ctx_);

  ASSERT_TRUE(sequence.StartJ1587Clear(workers));
  EXPECT_TRUE(sequence.J1587ClearRunning());
  EXPECT_FALSE(sequence.StartJ1587Clear(workers));
  ASSERT_TRUE(clock.AwaitSleepers(1));  // inside the first MID's 100 ms
  // The stop has to be set before the clock moves. In the other order the worker could wake, find
  // no stop and send to 130 before the test got there.
  ctx_.stop.Set();
  clock.Advance(100);
  // Joining first makes the checks below final: no send can follow, and the running flag has
  // settled.
  workers.stopAndJoin();

  EXPECT_EQ(J1587Clears(), (std::vector<int>{128}));
  EXPECT_FALSE(sequence.J1587ClearRunning());
}

// Each lamp takes two bits and only 01 lights it. Flags are combined over the controllers: 0x10
// from controller 0 gives stop, 0x44 (01 00 01 00) from controller 3 gives MIL and warning, so
// together all three are set.
TEST(LampFlags, FromTheLatestLampBytesOfEachController) {
  // Lamp byte: MIL, RSL, AWL, PL from the high bits down.
  const struct {
    std::map<std::uint8_t, LampBytes> lamps;
    std::uint32_t flags;
  } cases[] = {
      {{}, 0},
      {{{0, {0x10, 0}}}, kStopLampFlag},     // RSL 01
      {{{0, {0x04, 0}}}, kWarningLampFlag},  // AWL 01
      {{{0, {0x40, 0}}}, kMilLampFlag},      // MIL 01
      {{{0, {0xA8, 0}}}, 0},                 // 10 everywhere
      {{{0, {0xFF, 0}}}, 0},                 // 11 everywhere
      {{{0, {0x01, 0}}}, 0},                 // the protect lamp has none
      {{{0, {0x10, 0}}, {3, {0x44, 0}}}, kStopLampFlag | kWarningLampFlag | kMilLampFlag},
  };
  for (const auto& c : cases) EXPECT_EQ(LampFlagsFrom(c.lamps), c.flags);

  // With no flags the colours equal a default LampColours.
  EXPECT_EQ(LampColoursFor(0), LampColours{});
  EXPECT_EQ(LampColoursFor(kStopLampFlag | kWarningLampFlag | kMilLampFlag),
            (LampColours{0x0000FF, 0x50CAEB, 0x50CAEB}));
  EXPECT_EQ(TrailerAbsColour(1), 0x0000FFu);
  EXPECT_EQ(TrailerAbsColour(0), 0xFFFFFFu);
}

// Lamp bytes are kept per source address: a newer DM1 replaces its own controller's entry and
// leaves the others. If they were merged over time, a stop lamp once lit would stay lit after the
// controller turned it off.
TEST_F(FaultClear, LampsFollowTheLatestDm1OfEachSourceAndGoOutWithAClear) {
  Connect();
  const std::uint32_t dm1 = 65226;
  // One trouble code of four bytes, SPN 100 with FMI 1 and a count of 1, placed after the two lamp
  // bytes as DM1 lays them out.
  const auto code = std::vector<std::uint8_t>{100, 0, 1, 1};
  auto withLamps = [&](std::uint8_t lamps) {
    std::vector<std::uint8_t> data = {lamps, 0};
    data.insert(data.end(), code.begin(), code.end());
    return data;
  };
  Decode(J1939Read(dm1, 0, 255, withLamps(0x10)));
  Decode(J1939Read(dm1, 3, 255, withLamps(0x04)));
  EXPECT_EQ(LampFlagsFrom(ctx_.lamps.Snapshot()), kStopLampFlag | kWarningLampFlag);
  // Controller 0's next DM1 has its stop lamp off: only 3's warning remains.
  Decode(J1939Read(dm1, 0, 255, withLamps(0x00)));
  EXPECT_EQ(LampFlagsFrom(ctx_.lamps.Snapshot()), kWarningLampFlag);

  // Set by hand so that the zero expected below can only come from the clear, which has to reset
  // this flag word as well as the recorded lamp bytes.
  ctx_.state.J1939LampFlags = kWarningLampFlag;
  FaultClearSequence(ctx_).ClearJ1939();
  EXPECT_EQ(LampFlagsFrom(ctx_.lamps.Snapshot()), 0u);
  EXPECT_EQ(ctx_.state.J1939LampFlags.load(), 0u);
}

}  // namespace
}  // namespace qbx::diagnostics::testing
