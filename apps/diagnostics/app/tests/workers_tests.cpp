/*
 * Runs the request, read and print work of a connection against a fake RP1210 library. The fixture
 * opens client 1 for J1939 and client 2 for J1708 by setting the context directly; a test then
 * queues messages or results in the fake and either calls one step itself or starts a worker
 * thread. Threads take their time from a manual clock: the test waits until the worker sleeps,
 * moves the clock, and at the end sets ctx_.stop and joins. The scheduler, the request lists and
 * the grid refreshers are also checked on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_rp1210.h"
#include "program_fixture.h"
#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/app/workers.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/rp1210client/message_text.h"

namespace qbx::diagnostics::testing {
namespace {

// Keeps the order of sending but drops the group borders, which matter just for where a stop takes
// effect.
std::vector<std::uint32_t> Flatten(const RequestGroups& groups) {
  std::vector<std::uint32_t> out;
  for (const auto& g : groups.groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}

TEST(RequestScheduler, FirstCycleSixSecondsAfterStartThenAtLeastSixApart) {
  RequestScheduler scheduler(100);
  // With a start at 100 the first cycle is due at 106 and the next at 112. The late call at 200
  // gives a single cycle, with no catching up, and the six seconds then count from 200, so 205 is
  // too early.
  const struct {
    std::int64_t now;
    bool due;
  } ticks[] = {{100, false}, {105, false}, {106, true}, {107, false},
               {111, false}, {112, true},  {200, true}, {205, false}};
  // Due remembers the cycle it grants, so the ticks must be asked in rising order.
  for (const auto& t : ticks) EXPECT_EQ(scheduler.Due(t.now), t.due) << t.now;
}

TEST(RequestLists, HoldPgn65255TwicePerCycle) {
  const auto global = Flatten(GlobalJ1939Requests());
  // The tests below count on these sizes: 18 global requests, 9 for each controller and 20 for
  // J1587.
  EXPECT_EQ(global.size(), 18u);
  EXPECT_EQ(std::count(global.begin(), global.end(), 65255u), 2);
  EXPECT_EQ(
      Flatten(ControllerJ1939Requests()),
      (std::vector<std::uint32_t>{65260, 64965, 65242, 65259, 65226, 65227, 65255, 65203, 65209}));
  EXPECT_EQ(Flatten(J1587Requests()).size(), 20u);
}

class Workers : public ProgramTest {
 protected:
  // Connected as the Connect page would leave it, without workers.
  void ConnectDirect(bool j1939, bool j1708, int ownAddress = 249) {
    // The context now talks to the fake. Client ids are fixed at 1 and 2, the same numbers the
    // tests use when they push messages or set read results.
    ASSERT_EQ(ctx_.client.UseFunctionTable(FakeRp1210::Table()), 1);
    ctx_.j1939Client = j1939 ? 1 : kNoClient;
    ctx_.j1708Client = j1708 ? 2 : kNoClient;
    ctx_.state.OwnJ1939Address = ownAddress;
    // Clears a stop left by an earlier part of the same test; without this the next cycle would
    // end early.
    ctx_.stop.Reset();
  }
  // Registers a J1939 controller in the store (an EEC1 from it).
  void HearController(std::uint8_t source) {
    const auto m = J1939ReadMessage(1, 61444, source, 255, {0, 0, 0, 0, 0, 0, 0, 0});
    ctx_.store.StoreJ1939Component(source, 61444, m);
  }
};

TEST_F(Workers, RequestCycleSendsTheListsForTheOpenClients) {
  struct Case {
    const char* name;
    bool j1939, j1708;
    int ownAddress;
    std::size_t j1939Requests;
    std::size_t j1587Requests;
    int counterAfter;
  };
  // An own address of 255 means that none was claimed: the J1939 requests are left out, yet the
  // cycle still counts. With no J1939 client at all the counter stays as it was.
  const Case cases[] = {
      {"both", true, true, 249, 18, 20, 1},
      {"J1708 only: no J1939 requests, counter unchanged", false, true, 249, 0, 20, 0},
      {"no address: no J1939 requests, counter counts", true, true, 255, 0, 20, 1},
      {"J1939 only", true, false, 250, 18, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's log and the counter carry over between cases, so both start afresh to make the
    // counts exact.
    FakeRp1210::Get().Reset();
    ctx_.requestCycleCounter = 0;
    ConnectDirect(c.j1939, c.j1708, c.ownAddress);
    EXPECT_TRUE(RunRequestCycle(ctx_));
    const auto requests = FakeRp1210::Get().J1939Requests();
    EXPECT_EQ(requests.size(), c.j1939Requests);
    EXPECT_EQ(FakeRp1210::Get().J1587Requests().size(), c.j1587Requests);
    EXPECT_EQ(ctx_.requestCycleCounter.load(), c.counterAfter);
    if (!requests.empty()) {
      std::vector<std::uint32_t> pgns;
      for (const auto& r : requests) {
        EXPECT_EQ(r.destination, 255);
        EXPECT_EQ(r.source, c.ownAddress);
        pgns.push_back(r.pgn);
      }
      EXPECT_EQ(pgns, Flatten(GlobalJ1939Requests()));
    }
    if (c.j1708) {
      std::vector<std::uint32_t> pids;
      // Widened to 32 bits so that the list can be compared with the flattened groups.
      for (std::uint8_t p : FakeRp1210::Get().J1587Requests()) pids.push_back(p);
      EXPECT_EQ(pids, Flatten(J1587Requests()));
    }
  }
}

// Every sixth J1939 cycle asks each known controller, in the store's list
// order; the count goes on across connections.
TEST_F(Workers, SixthCycleAsksEachKnownController) {
  ConnectDirect(true, false);
  for (int cycle = 1; cycle <= 5; ++cycle) ASSERT_TRUE(RunRequestCycle(ctx_));
  EXPECT_EQ(ctx_.requestCycleCounter.load(), 5);
  EXPECT_EQ(FakeRp1210::Get().J1939Requests().size(), 5u * 18u);

  // None known yet: the sixth cycle adds nothing.
  ASSERT_TRUE(RunRequestCycle(ctx_));
  // The counter goes back to 0 on the sixth cycle, whether or not a controller was there to ask.
  EXPECT_EQ(ctx_.requestCycleCounter.load(), 0);
  EXPECT_EQ(FakeRp1210::Get().J1939Requests().size(), 6u * 18u);

  HearController(3);
  HearController(0);
  // The expected order is taken from the store itself and not from the order of hearing, which was
  // 3 and then 0.
  const std::vector<AddressName> order = ctx_.store.BuildSaList();
  ASSERT_EQ(order.size(), 2u);
  // A reconnect in between does not restart the count.
  ConnectDirect(true, false);
  for (int cycle = 1; cycle <= 5; ++cycle) ASSERT_TRUE(RunRequestCycle(ctx_));
  // Empties the log so that the checks below see the twelfth cycle alone.
  FakeRp1210::Get().Reset();
  ASSERT_TRUE(RunRequestCycle(ctx_));  // the twelfth
  const auto requests = FakeRp1210::Get().J1939Requests();
  // The 18 global requests come first, then nine for each of the two controllers, 36 in all.
  ASSERT_EQ(requests.size(), 18u + 2u * 9u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t k = 0; k < 9; ++k) {
      // Each controller's block follows the global list: the third request to the second
      // controller is at 18 + 9 + 2 = 29.
      const SentRequest& r = requests[18 + i * 9 + k];
      EXPECT_EQ(r.destination, order[i].address);
      EXPECT_EQ(r.pgn, Flatten(ControllerJ1939Requests())[k]);
    }
  }
}

// A stop during a cycle ends it before the next group.
TEST_F(Workers, StopInMidCycleEndsBeforeTheNextGroup) {
  ConnectDirect(true, true);
  int sends = 0;
  FakeRp1210::Get().onSend = [&](const FakeCall&) {
    // The stop comes on the second send, inside the first group of four. The group is finished,
    // nothing after it is sent, and the broken-off cycle is not counted.
    if (++sends == 2) ctx_.stop.Set();
  };
  EXPECT_FALSE(RunRequestCycle(ctx_));
  EXPECT_EQ(FakeRp1210::Get().J1939Requests().size(), 4u);  // the group under way ends
  EXPECT_TRUE(FakeRp1210::Get().J1587Requests().empty());
  EXPECT_EQ(ctx_.requestCycleCounter.load(), 0);

  // The same within the J1587 list.
  FakeRp1210::Get().Reset();
  // Also resets the stop set by the first half, without which this cycle would not get to its
  // fifth send.
  ConnectDirect(false, true);
  sends = 0;
  FakeRp1210::Get().onSend = [&](const FakeCall&) {
    // The fifth send lies in the group that ends with the eighth, so eight requests go out.
    if (++sends == 5) ctx_.stop.Set();
  };
  EXPECT_FALSE(RunRequestCycle(ctx_));
  EXPECT_EQ(FakeRp1210::Get().J1587Requests().size(), 8u);
}

// The request thread on the test clock: the first cycle 6 s after the start,
// the next one at least 6 s later, none before.
TEST_F(Workers, RequestThreadCadenceOnTheTestClock) {
  plat::ManualClock clock(10'000);
  plat::ScopedClock scope(clock);
  ConnectDirect(true, true);
  std::thread worker([&] { RequestReadThread(ctx_); });
  // One full cycle sends 20 J1587 requests. The division rounds down, so a cycle still in progress
  // does not count.
  auto cycles = [] { return FakeRp1210::Get().J1587Requests().size() / 20; };
  // The thread sleeps again once it has done what the time allows.
  auto settle = [&] { ASSERT_TRUE(clock.AwaitSettled(1)); };
  settle();
  EXPECT_EQ(cycles(), 0u);
  // One millisecond short of the six seconds.
  clock.Advance(5'999);
  settle();
  EXPECT_EQ(cycles(), 0u);
  clock.Advance(1);  // +6 s
  settle();
  EXPECT_EQ(cycles(), 1u);
  // Now 11 s after the start but just 5 s after the first cycle, so nothing is due yet; one more
  // second makes it 12 s and the second cycle runs.
  clock.Advance(5'000);
  settle();
  EXPECT_EQ(cycles(), 1u);
  clock.Advance(1'000);
  settle();
  EXPECT_EQ(cycles(), 2u);
  // The clock no longer moves, so the stop itself has to end the worker's sleep, or join would not
  // return.
  ctx_.stop.Set();
  worker.join();
}

// With the adapter gone the library answers every request and read with its
// adapter-lost errors (sends 142, reads -162): one status line says so however
// many fail, over two request cycles, and one says when it answers again.
TEST_F(Workers, LostAdapterIsReportedOnceAndItsReturnOnce) {
  plat::ManualClock clock(10'000);
  plat::ScopedClock scope(clock);
  ConnectDirect(true, true);
  FakeRp1210& fake = FakeRp1210::Get();
  fake.SetSendResult(rp1210::kErrHardwareNotResponding);
  fake.SetReadResult(1, -rp1210::kErrHardwareStatusChange);
  std::thread worker([&] { RequestReadThread(ctx_); });
  // The thread sleeps again once it has done what the time allows.
  auto settle = [&] { ASSERT_TRUE(clock.AwaitSettled(1)); };
  // The line names the read error and not the send error, as the first read comes six seconds
  // before the first request.
  const std::string lost =
      "Adapter not responding (J1939: ERR_HARDWARE_STATUS_CHANGE).  No messages until it "
      "answers again...\n";
  settle();
  for (int cycle = 1; cycle <= 2; ++cycle) {
    clock.Advance(6'000);
    settle();
  }
  // The fake logs a request even when it refuses it, so two cycles show as 2 * 20.
  EXPECT_EQ(fake.J1587Requests().size(), 40u);  // two cycles, every send refused
  // Three passes at least, one at the start and one after each advance, with two reads in each.
  EXPECT_GE(fake.Reads(), 6);                   // each pass reads both clients
  EXPECT_EQ(ctx_.statusLog->Text(), lost);

  fake.SetSendResult(0);
  fake.SetReadResult(1, 0);
  // Messages wait on both clients, so the return is noticed with data in each queue, and still a
  // single line is added.
  for (std::uint8_t i = 0; i < 3; ++i) {
    fake.Push(1, J1939ReadMessage(i, 65262, 0, 255, {i, 1, 2, 3, 4, 5, 6, 7}));
    fake.Push(2, J1708ReadMessage(i, {128, 110, i}));
  }
  // One millisecond is enough to wake the reader and far too little for another request cycle.
  clock.Advance(1);
  settle();
  EXPECT_EQ(fake.Pending(1) + fake.Pending(2), 0u);
  EXPECT_EQ(ctx_.statusLog->Text(), lost + "Adapter answering again.\n");
  ctx_.stop.Set();
  worker.join();
}

// 2,000 messages in each client: all drained, each client's order kept, and no
// wait while either queue holds a message: the test clock never moves, so a
// wait would leave messages behind.
TEST_F(Workers, ReadPumpDrainsBothQueuesWithoutSleeping) {
  const struct {
    const char* name;
    std::uint32_t j1939Count, j1708Count;
  } cases[] = {{"both full", 2000, 2000}, {"J1708 empty", 2000, 0}, {"J1939 empty", 0, 2000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRp1210::Get().Reset();
    plat::ManualClock clock;
    plat::ScopedClock scope(clock);
    ConnectDirect(true, true);
    // The activity counts are compared with the number of messages at the end, so they must start
    // from zero in each case.
    ctx_.j1939Activity.Reset();
    ctx_.j1587Activity.Reset();
    CapturingRecording recording;
    ctx_.recording = &recording;
    std::vector<std::vector<std::uint8_t>> j1939, j1708;
    for (std::uint32_t i = 0; i < c.j1939Count; ++i) {
      j1939.push_back(
          J1939ReadMessage(i, 65262, 0, 255, {static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7}));
      FakeRp1210::Get().Push(1, j1939.back());
    }
    for (std::uint32_t i = 0; i < c.j1708Count; ++i) {
      j1708.push_back(J1708ReadMessage(i, {128, 110, static_cast<std::uint8_t>(i)}));
      FakeRp1210::Get().Push(2, j1708.back());
    }
    // Catches the text the worker prints, so that its length can be checked below.
    std::FILE* out = std::tmpfile();
    ctx_.out = out;
    std::thread worker([&] { RequestReadThread(ctx_); });
    // The limit runs on the real clock, because the manual one stands still for the whole test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((FakeRp1210::Get().Pending(1) > 0 || FakeRp1210::Get().Pending(2) > 0) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(FakeRp1210::Get().Pending(1), 0u);
    EXPECT_EQ(FakeRp1210::Get().Pending(2), 0u);
    // An empty queue just means that the last message was taken. Once the worker sleeps, that
    // message has also been formatted and recorded.
    ASSERT_TRUE(clock.AwaitSleepers(1));
    ctx_.stop.Set();
    worker.join();
    // recording is local to this pass of the loop, so the context must let go of it, after the
    // worker has ended.
    ctx_.recording = nullptr;

    ASSERT_EQ(recording.j1939.size(), j1939.size());
    ASSERT_EQ(recording.j1708.size(), j1708.size());
    std::string expected;
    // The expected text comes from the same formatters with the pump's own size limit, so the
    // comparison covers order and completeness, not the format itself.
    rp1210client::ReportSink sink{nullptr, nullptr, &expected, ReadPump::kTextSize};
    for (std::size_t i = 0; i < j1939.size(); ++i) {
      rp1210client::FormatRxJ1939(1, sink, j1939[i], false);
      ASSERT_EQ(recording.j1939[i], expected) << i;
    }
    for (std::size_t i = 0; i < j1708.size(); ++i) {
      rp1210client::FormatRxJ1708(2, sink, j1708[i], true, false);
      ASSERT_EQ(recording.j1708[i], expected) << i;
    }
    EXPECT_EQ(ctx_.j1939Activity.Count(), j1939.size());
    EXPECT_EQ(ctx_.j1587Activity.Count(), j1708.size());
    // At least 50 bytes a message on average: with both queues full, 4,000 messages must print
    // more than 200,000 bytes.
    EXPECT_GT(std::ftell(out), static_cast<long>(j1939.size() + j1708.size()) * 50L);
    // The context outlives this file, so its output is redirected before the file is closed.
    ctx_.out = devNull_;
    std::fclose(out);
  }
}

// A message shorter than its head is only noted on standard output: not
// recorded, not marked, not decoded.
TEST_F(Workers, ShortMessageIsNeitherRecordedNorDecoded) {
  ConnectDirect(true, true);
  CapturingRecording recording;
  ctx_.recording = &recording;
  std::FILE* out = std::tmpfile();
  ctx_.out = out;
  ReadPump pump(ctx_);
  // Seven bytes, where a J1939 message has ten before its data; the J1708 one below stops after
  // the time stamp and the MID.
  const std::vector<std::uint8_t> shortJ1939 = {0, 0, 0, 1, 0xEC, 0xFE, 0};
  EXPECT_FALSE(pump.Handle(Link::kJ1939, 1, shortJ1939));
  const std::vector<std::uint8_t> shortJ1708 = {0, 0, 0, 1, 128};
  EXPECT_FALSE(pump.Handle(Link::kJ1708, 2, shortJ1708));
  EXPECT_TRUE(recording.j1939.empty());
  EXPECT_TRUE(recording.j1708.empty());
  EXPECT_EQ(ctx_.j1939Activity.Count(), 0u);
  EXPECT_EQ(ctx_.store.J1939EcuCount(), 0u);
  // Besides going back to the start, this allows the stream to change from writing to reading.
  // Just the first line is checked, the one for the J1939 message.
  std::rewind(out);
  char line[200] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_EQ(std::string(line), "short message (7 bytes)\n");
  ctx_.out = devNull_;
  ctx_.recording = nullptr;
  std::fclose(out);

  // A 1785-byte J1939 message is rendered whole (about 7.3 KB of text).
  std::vector<std::uint8_t> data(1785 - 10, 0xAB);
  const auto big = J1939ReadMessage(5, 65242, 0, 255, data);
  ctx_.recording = &recording;
  EXPECT_TRUE(pump.Handle(Link::kJ1939, 1, big));
  ASSERT_EQ(recording.j1939.size(), 1u);
  EXPECT_GT(recording.j1939[0].size(), 7000u);
  EXPECT_EQ(recording.j1939[0].back(), '\n');
  ctx_.recording = nullptr;
}

TEST(Refreshers, CellsFollowTheRecordsAndTheNumberBase) {
  StoreSnapshot store;
  J1939FaultRecord active;
  active.type = 1;
  active.sourceAddress = 249;
  active.spn = 110;
  active.fmi = 0;
  active.oc = 3;
  active.spnText.Assign("Coolant");
  active.fmiText.Assign("High");
  active.awl = 1;
  active.cm = 1;
  // The two records differ in nothing but the type, so the A/I column must come from it: 1 gives A
  // and 2 gives I.
  J1939FaultRecord previous = active;
  previous.type = 2;
  store.j1939Faults = {active, previous};
  J1587FaultRecord standardPid;
  standardPid.status = 1;
  standardPid.mid = 128;
  standardPid.code = 110;
  standardPid.page = 1;
  standardPid.kind = 1;
  // A copy of the first record with status, page and kind changed, so that each of the three
  // columns A/I, STD/PP2 and SID/PID shows both of its values.
  J1587FaultRecord expansionSid = standardPid;
  expansionSid.status = 2;
  expansionSid.page = 2;
  expansionSid.kind = 2;
  store.j1587Faults = {standardPid, expansionSid};
  J1939EcuRecord engine;
  engine.sourceAddress = 0;
  engine.vin.Assign("1XKAD49X0DJ123456");
  engine.softwareId.Assign("SW1*");
  store.j1939Ecus = {engine};

  apps::GridModel faults(1000, kJ1939FaultCols), j1587(1000, kJ1587FaultCols),
      ecus(1000, kJ1939EcuCols);
  // Base 16 changes the address, 249 to 0xF9, but leaves the SPN as decimal 110.
  RefreshJ1939FaultGrid(store, faults, 16);
  RefreshJ1587FaultGrid(store, j1587, 10);
  RefreshJ1939EcuGrid(store, ecus, 10);
  // Cells are found by the header the page shows above them.
  const auto j1939Faults = J1939FaultColumns();
  const auto j1587Faults = J1587FaultColumns();
  const auto components = J1939ComponentColumns();
  const struct {
    apps::GridModel& grid;
    std::span<const GridColumn> columns;
    int row;
    std::string_view header;
    const char* text;
  } cells[] = {
      {faults, j1939Faults, 1, "A/I", "A"},
      {faults, j1939Faults, 2, "A/I", "I"},
      {faults, j1939Faults, 1, "ECU", "0xF9"},
      {faults, j1939Faults, 1, "SPN", "110"},
      {faults, j1939Faults, 1, "Count", "3"},
      {faults, j1939Faults, 1, "SPN/FMI Description", "Coolant/High"},
      {faults, j1939Faults, 1, "AWL", "1"},
      {faults, j1939Faults, 1, "CM", "1"},
      {faults, j1939Faults, 3, "A/I", ""},
      {j1587, j1587Faults, 1, "A/I", "A"},
      {j1587, j1587Faults, 2, "A/I", "I"},
      {j1587, j1587Faults, 1, "MID", "128"},
      {j1587, j1587Faults, 1, "STD/PP2", "STD"},
      {j1587, j1587Faults, 2, "STD/PP2", "PP2"},
      {j1587, j1587Faults, 1, "SID/PID", "PID"},
      {j1587, j1587Faults, 2, "SID/PID", "SID"},
      {ecus, components, 1, "ECU", "0"},
      {ecus, components, 1, "VIN", "1XKAD49X0DJ123456"},
      {ecus, components, 1, "Software ID", "SW1*"},
  };
  for (const auto& c : cells) {
    const auto column = std::find_if(c.columns.begin(), c.columns.end(),
                                     [&](const GridColumn& g) { return g.header == c.header; });
    // Stops on a header that the page does not have, before the end position could be taken for a
    // column number.
    ASSERT_NE(column, c.columns.end()) << c.header;
    EXPECT_EQ(c.grid.Text(c.row, static_cast<int>(column - c.columns.begin())), c.text)
        << c.row << ", " << c.header;
  }
  EXPECT_EQ(FormatAddress(0, 16), "0x0");
  EXPECT_EQ(FormatAddress(128, 16), "0x80");

  // Fewer records than rows written before (a clear raced the refresh): the
  // rows past the last record are blank.
  store.j1939Faults = {active};
  // The same grid is refreshed again, so row 2 still holds the second fault from the first pass
  // and must be emptied, its description in column 6 included.
  RefreshJ1939FaultGrid(store, faults, 16);
  EXPECT_EQ(faults.Text(1, 0), "A");
  EXPECT_EQ(faults.Text(2, 0), "");
  EXPECT_EQ(faults.Text(2, 6), "");
}

// The print thread fills the grids of the open clients every 250 ms.
TEST_F(Workers, PrintThreadRefreshesOnlyOpenClientsGrids) {
  plat::ManualClock clock;
  plat::ScopedClock scope(clock);
  ConnectDirect(true, false);
  HearController(0);
  // Puts J1587 data in the store although that client is closed, so an empty J1587 grid below
  // cannot be put down to a lack of data.
  ctx_.store.StoreJ1587Component(128, 237, std::vector<std::uint8_t>{0, 0, 0, 0, 128, 237, 1, 'V'});
  std::thread worker([&] { PrintThread(ctx_); });
  // The worker must be asleep before the clock moves; this also shows that the grids stay empty
  // until the first 250 ms have passed.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(ctx_.j1939EcuGrid->Text(1, 0), "");
  clock.Advance(250);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The grid is filled on the other thread, so the test polls it, with a limit in real time.
  while (ctx_.j1939EcuGrid->Text(1, 0).empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ctx_.j1939EcuGrid->Text(1, 0), "0");
  EXPECT_EQ(ctx_.j1587EcuGrid->Text(1, 0), "");  // J1708 closed
  ctx_.stop.Set();
  worker.join();
}

}  // namespace
}  // namespace qbx::diagnostics::testing
