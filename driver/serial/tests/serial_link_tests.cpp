// The driver core over each serial transport, against the simulator's serial
// adapter of the same line discipline through a virtual serial cable: links,
// transactions, decoding and callbacks, the asynchronous queue, baud changes,
// resets, a silent adapter and closes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/transaction.h"
#include "qbx/sim/frames.h"
#include "serial_test_support.h"

namespace qbx::serial {
namespace {

using namespace std::chrono_literals;
using sim::Deviation;
using sim::DeviationKind;
using testing::Bytes;
using testing::SimLink;
using testing::Stopwatch;

std::string NameOf(Discipline d) {
  return d == Discipline::kRtsCts ? "RtsCts" : "DsrDtr";
}

driver::FrameRecord Command(std::uint8_t code, const Bytes& data = {},
                            std::uint8_t type = driver::kCommandFrame) {
  driver::FrameRecord f{};
  driver::BeginCommand(f, type, code);
  driver::AppendBytes(f, data.data(), data.size());
  driver::FinishCommand(f);
  return f;
}

class SerialLink : public ::testing::TestWithParam<Discipline> {
 protected:
  plat::ScaledClock clock_{testing::kClockFactor};
  plat::ScopedClock scoped_{clock_};
  Discipline D() const { return GetParam(); }
  int Attempts() const { return testing::LibraryOf(D()).commandAttempts; }
};

TEST_P(SerialLink, OpensSharesRefusesAnotherBaudAndCloses) {
  SimLink link(D());
  ASSERT_EQ(link.OpenResult(), driver::kSuccess);
  char text[128];
  ASSERT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kSuccess);
  EXPECT_STREQ(text, "Varnholt,10.01,5.0.0,3.02.04,BUF32768");

  // The same port: the same baud byte shares the link, another one clashes.
  std::uint16_t again = 0;
  const driver::TransportConfig same = testing::ConfigFor(3, 5);
  EXPECT_EQ(InitCommLink(D(), &again, &same), driver::kSuccess);
  EXPECT_EQ(again, link.Handle());
  std::uint16_t other = 0;
  const driver::TransportConfig otherBaud = testing::ConfigFor(3, 6);
  EXPECT_EQ(InitCommLink(D(), &other, &otherBaud), driver::kPortClash);
  EXPECT_EQ(InitCommLink(D(), nullptr, &same), driver::kNullHandlePointer);
  EXPECT_EQ(link.Transport().PortNumber(), 3);

  EXPECT_EQ(driver::RestoreCommLink(again), driver::kSuccess);
  EXPECT_NE(driver::FindLink(link.Handle()), nullptr);
  EXPECT_EQ(link.Close(), driver::kSuccess);
  // The port was released: it opens again at once.
  std::uint16_t reopened = 0;
  EXPECT_EQ(InitCommLink(D(), &reopened, &same), driver::kSuccess);
  EXPECT_EQ(driver::RestoreCommLink(reopened), driver::kSuccess);
}

TEST_P(SerialLink, OpenFailuresAnswerTheirCodes) {
  driver::SetLibraryConfig(testing::LibraryOf(D()));
  std::uint16_t handle = 0;
  const driver::TransportConfig noPort = testing::ConfigFor(7);
  EXPECT_EQ(InitCommLink(D(), &handle, &noPort), driver::kTransportObjects);
  const driver::TransportConfig badBaud = testing::ConfigFor(7, 8);
  EXPECT_EQ(InitCommLink(D(), &handle, &badBaud), driver::kBadHostBaudIndex);
  EXPECT_EQ(handle, 0);
  driver::SetLibraryConfig(driver::kUsbLibrary);
}

struct TransactionCase {
  const char* name;
  Deviation deviation;  // code 0: none
  driver::DriverStatus result;
  bool everyAttempt;  // sent CommandAttempts times, else once
};

const TransactionCase kTransactions[] = {
    {"Ack", {}, driver::kSuccess, false},
    {"Nak", {0x12, DeviationKind::kNak, -1, 0, 0x05}, driver::kNoAnswer, true},
    {"Silence", {0x12, DeviationKind::kSilent, -1}, driver::kNoAnswer, true},
    {"ForeignAckThenOwn", {0x12, DeviationKind::kForeignAck, 1, 60, 0x33}, driver::kSuccess, false},
    {"FirstAttemptLost", {0x12, DeviationKind::kSilent, 1}, driver::kSuccess, true},
};

TEST_P(SerialLink, TransactionsAgainstTheAdapter) {
  SimLink link(D());
  auto state = link.State();
  ASSERT_NE(state, nullptr);
  for (const TransactionCase& c : kTransactions) {
    SCOPED_TRACE(c.name);
    link.Engine().ClearDeviations();
    link.Engine().ClearLog();
    if (c.deviation.code != 0) link.Engine().AddDeviation(c.deviation);
    const driver::FrameRecord frame = Command(0x12, {0x10, 0x27, 0, 0});
    EXPECT_EQ(driver::SendAdapterCommand(*state, &state->Ack(driver::FlagPair::kLoadTimer), frame),
              c.result);
    link.Engine().AwaitIdle();
    const int expected = c.everyAttempt ? (c.result == driver::kSuccess ? 2 : Attempts()) : 1;
    EXPECT_EQ(link.Engine().Count(0x12), expected);
  }
}

// What the callbacks saw, and on which thread.
struct Seen {
  std::mutex m;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  void Add(const char* name) {
    std::lock_guard<std::mutex> lock(m);
    names.emplace_back(name);
    threads.push_back(std::this_thread::get_id());
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m);
    return names.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m);
    names.clear();
    threads.clear();
  }
} gSeen;

TEST_P(SerialLink, DecodesAdapterFramesAndRefusesBadOnes) {
  SimLink link(D());
  auto state = link.State();
  gSeen.Clear();
  state->timerCallback = [](std::uint32_t) { gSeen.Add("timer"); };
  std::uint8_t buffer[8] = {};
  driver::MailBoxRecord& rx = state->canReceive[0][0];
  rx.linkType = 3;
  rx.inUse = 1;
  rx.identifierWidth = 29;
  rx.copyToBuffer = 1;
  rx.buffer = buffer;
  rx.bufferCapacity = sizeof buffer;
  rx.dataCallback = [](driver::MailBoxRecord*) { gSeen.Add("data"); };

  auto& engine = link.Engine();
  // Garbage, a frame with a bad checksum, a length no frame can have.
  engine.EmitRaw(Bytes(30, 0x11));
  Bytes bad = testing::AdapterFrame(0x80, 0x13, {1, 0, 0, 0});
  bad.back() ^= 0x01;
  engine.EmitRaw(bad);
  engine.EmitRaw({0x80, 0x02, 0x08});
  engine.Emit(0x80, 0x13, {0x40, 0x42, 0x0F, 0});
  engine.Emit(0x80, 0x04,
              {3, 0, 0x10, 0x27, 0, 0, 0xC7, 0xF7, 0x88, 0x00, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(testing::Eventually([] { return gSeen.Size() >= 2; }));
  std::this_thread::sleep_for(20ms);
  std::lock_guard<std::mutex> lock(gSeen.m);
  EXPECT_EQ(gSeen.names, (std::vector<std::string>{"timer", "data"}));
  for (const auto& id : gSeen.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(+rx.identifier, 0x18FEF100u);
  EXPECT_GE(link.Transport().Counters().framesDropped, 1u);
}

// An adapter that gives every byte its line time (10 bits at the rate) still
// answers within the library's time-outs.
TEST_P(SerialLink, PacedLineServesTheLink) {
  sim::SerialAdapterOptions options;
  options.pace = true;
  SimLink link(D(), 3, options, 0);  // 9600 baud
  char text[128];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kSuccess);
  }
  EXPECT_EQ(link.Transport().Counters().framesDropped, 0u);
}

// A data link with mailboxes both ways: the vehicle's message reaches the
// receive mailbox's callback, the transmit mailbox's message reaches the bus.
std::atomic<int> gReceived{0};

TEST_P(SerialLink, DataLinkAndMailboxesBothWays) {
  SimLink link(D());
  driver::DataLinkRecord init{};
  init.linkType = 7;
  ASSERT_EQ(driver::InitDataLink(link.Handle(), &init), driver::kSuccess);

  gReceived = 0;
  static std::uint8_t inbox[8];
  driver::MailBoxBlock rx{};
  rx.linkType = 7;
  rx.kind = 1;
  rx.identifierWidth = 11;
  rx.length = 8;
  rx.buffer = inbox;
  rx.copyToBuffer = 1;
  rx.dataCallback = [](driver::MailBoxRecord*) { ++gReceived; };
  ASSERT_EQ(driver::LoadMailBox(link.Handle(), &rx), driver::kSuccess);
  link.Engine().SendOnBus({7, 0x321, false, 0, {9, 8, 7}});
  ASSERT_TRUE(testing::Eventually([] { return gReceived.load() == 1; }));
  EXPECT_EQ(Bytes(inbox, inbox + 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(+rx.record->identifier, 0x321u);

  static std::uint8_t outbox[2] = {0xAB, 0xCD};
  driver::MailBoxBlock tx{};
  tx.linkType = 7;
  tx.transmit = 1;
  tx.kind = 1;
  tx.identifierWidth = 11;
  tx.identifier = 0x7DF;
  tx.length = 2;
  tx.buffer = outbox;
  ASSERT_EQ(driver::LoadMailBox(link.Handle(), &tx), driver::kSuccess);
  ASSERT_EQ(driver::TransmitMailBox(link.Handle(), tx.record), driver::kSuccess);
  ASSERT_TRUE(testing::Eventually([&] {
    for (const sim::BusMessage& m : link.Engine().BusLog()) {
      if (m.id == 0x7DF && m.data == Bytes{0xAB, 0xCD}) return true;
    }
    return false;
  }));
}

// Frames sent without an acknowledgement wait, in a burst: every one reaches
// the adapter, in order, none replaced by a later one.
TEST_P(SerialLink, AsynchronousBurstArrivesWholeAndInOrder) {
  SimLink link(D());
  link.Engine().ClearLog();
  auto& transport = link.Transport();
  for (std::uint8_t i = 0; i < 20; ++i) {
    EXPECT_EQ(transport.SendOnly(Command(0x49, {3, i, 0x40}, driver::kUnacknowledgedFrame)),
              driver::kSuccess);
  }
  ASSERT_TRUE(testing::Eventually([&] { return link.Engine().Count(0x49) >= 20; }));
  std::vector<int> order;
  for (const sim::PcFrame& f : link.Engine().Received()) {
    if (f.code == 0x49) order.push_back(f.data.at(1));
  }
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

// Two threads commanding one link: each frame that reaches the adapter is one
// thread's command, whole, and every command is acknowledged.
TEST_P(SerialLink, CommandsOfTwoThreadsNeverMix) {
  SimLink link(D());
  auto state = link.State();
  link.Engine().ClearLog();
  const Bytes a{0x11, 0x11, 0x11, 0x11}, b{0x22, 0x22, 0x22, 0x22};
  auto run = [&](const Bytes& value) {
    int failures = 0;
    for (int i = 0; i < 8; ++i) {
      if (driver::SendAdapterCommand(*state, &state->Ack(driver::FlagPair::kLoadTimer),
                                     Command(0x12, value)) != driver::kSuccess) {
        ++failures;
      }
    }
    return failures;
  };
  auto first = std::async(std::launch::async, run, a);
  auto second = std::async(std::launch::async, run, b);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  int ofA = 0, ofB = 0;
  for (const sim::PcFrame& f : link.Engine().Received()) {
    if (f.code != 0x12) continue;
    ofA += f.data == a;
    ofB += f.data == b;
  }
  EXPECT_EQ(ofA, 8);
  EXPECT_EQ(ofB, 8);
  EXPECT_EQ(link.Engine().BadFrames(), 0);
}

TEST_P(SerialLink, BaudChangeMovesBothEnds) {
  SimLink link(D());
  const std::uint8_t badHost[2] = {8, 5}, badCode[2] = {5, 7};
  link.Engine().ClearLog();
  EXPECT_EQ(SetBaudRate(link.Handle(), badHost), driver::kBadBaudArguments);
  EXPECT_EQ(SetBaudRate(link.Handle(), badCode), driver::kBadBaudArguments);
  EXPECT_EQ(SetBaudRate(link.Handle(), nullptr), driver::kBadBaudArguments);
  EXPECT_EQ(SetBaudRate(0, badHost), driver::kBadHandle);
  EXPECT_EQ(link.Engine().Received().size(), 0u) << "nothing sent for bad arguments";

  const std::uint8_t to230400[2] = {6, 6};
  ASSERT_EQ(SetBaudRate(link.Handle(), to230400), driver::kSuccess);
  const auto received = link.Engine().Received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received[0], (sim::PcFrame{0x80, 0x21, {2}}));
  EXPECT_EQ(received[1].code, 0x20) << "the version asked at the new rate";
  EXPECT_EQ(link.Adapter().Cable().PcLines().baud, 230400u);
  EXPECT_EQ(link.Adapter().Stats().baud, 230400u);
  char text[128];
  EXPECT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kSuccess);
}

// The PC moves to another rate than the adapter: the version query fails, the
// adapter is reset and the change answers 42.
TEST_P(SerialLink, BaudChangeTheAdapterDoesNotFollow) {
  SimLink link(D());
  const std::uint8_t mismatch[2] = {7, 5};  // host 460800, adapter 115200
  EXPECT_EQ(SetBaudRate(link.Handle(), mismatch), driver::kBaudChangeUnanswered);
  if (D() == Discipline::kRtsCts) {
    // Two version queries and ResetQBX mode 1 went out at the new host rate,
    // all lost at the adapter, which stayed where it was told to go.
    EXPECT_TRUE(testing::Eventually([&] { return link.Adapter().Cable().BytesDiscarded() == 15; }))
        << link.Adapter().Cable().BytesDiscarded();
    EXPECT_EQ(link.Adapter().Stats().baud, 115200u);
  } else {
    // ResetQBX mode 1 of this library is the hardware reset, after which the
    // adapter is back at the rate it started with.
    EXPECT_EQ(link.Adapter().Stats().breaks, 1);
    EXPECT_EQ(link.Adapter().Stats().baud, 0u);
  }
}

TEST_P(SerialLink, ResetModes) {
  SimLink link(D());
  auto& engine = link.Engine();
  engine.ClearLog();
  std::uint8_t mode = 4;
  EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
  mode = 5;
  EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
  EXPECT_EQ(engine.Count(0x64), 1);
  EXPECT_EQ(engine.Count(0x65), 1);
  EXPECT_EQ(ResetQBX(0, &mode), driver::kBadHandle);
  EXPECT_EQ(ResetQBX(link.Handle(), nullptr), driver::kBadResetMode);

  mode = 1;
  EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
  if (D() == Discipline::kRtsCts) {
    ASSERT_TRUE(testing::Eventually([&] { return engine.Count(0x61) == 1; }));
    // Back from that reset (CTS up again, as the PC's port sees it) before the next one.
    ASSERT_TRUE(testing::Eventually([&] { return link.Adapter().Stats().resets == 1; }));
    ASSERT_TRUE(testing::Eventually([&] { return link.Adapter().Cable().Lines().cts; }));
    ASSERT_TRUE(testing::Eventually([&] {
      plat::ModemLines lines;
      return link.Transport().ModemLinesNow(lines) && lines.cts;
    }));
    mode = 0;
    const plat::Millis start = plat::Now();
    EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
    // The adapter dropped CTS: the wait ended well before its second.
    EXPECT_LT(plat::Now() - start, 1000);
    EXPECT_EQ(engine.Count(0x60), 1);
    mode = 7;
    EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kBadResetMode);
  } else {
    EXPECT_EQ(link.Adapter().Stats().breaks, 1);
    EXPECT_FALSE(link.Adapter().Stats().dtrDuringLastBreak);
    mode = 0;
    EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
    EXPECT_EQ(link.Adapter().Stats().breaks, 2);
    EXPECT_TRUE(link.Adapter().Stats().dtrDuringLastBreak);
  }
  // The adapter is back: the link works.
  char text[128];
  EXPECT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kSuccess);
}

// A dead adapter costs bounded time, and the link can still be reset and closed.
TEST_P(SerialLink, SilentAdapterBoundedWaitsAndPromptClose) {
  SimLink link(D());
  link.Adapter().SetSilent(true);
  char text[128] = "untouched";
  const plat::Millis start = plat::Now();
  EXPECT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kNoAnswer);
  const auto config = testing::LibraryOf(D());
  EXPECT_LE(plat::Now() - start, config.commandAttempts * config.responseTimeout + 2000);
  std::uint8_t mode = 1;
  EXPECT_EQ(ResetQBX(link.Handle(), &mode), driver::kSuccess);
  // A query in progress does not keep the close waiting beyond its bound.
  const std::shared_ptr<driver::LinkState> state = link.State();
  auto pending = std::async(std::launch::async, [&] {
    char t[128];
    return driver::CheckDataLink(link.Handle(), t);
  });
  // In progress: it holds the link's version query.
  ASSERT_TRUE(testing::Eventually([&] {
    std::unique_lock<std::mutex> query(state->QueryLock(driver::AnswerKind::kVersion),
                                       std::try_to_lock);
    return !query.owns_lock();
  }));
  const plat::Millis closing = plat::Now();
  EXPECT_EQ(link.Close(), driver::kSuccess);
  EXPECT_LT(plat::Now() - closing, 3000);
  EXPECT_EQ(pending.get(), driver::kNoAnswer);
}

// A callback that closes its own link, on the transport's receive thread.
std::atomic<std::uint16_t> gHandleToClose{0};
std::atomic<int> gCloseResult{-1};

TEST_P(SerialLink, CallbackClosesItsOwnLink) {
  SimLink link(D());
  gHandleToClose = link.Handle();
  gCloseResult = -1;
  link.State()->timerCallback = [](std::uint32_t) {
    gCloseResult = driver::RestoreCommLink(gHandleToClose.load());
  };
  link.Engine().Emit(0x80, 0x13, {1, 0, 0, 0});
  ASSERT_TRUE(testing::Eventually([] { return gCloseResult.load() != -1; }));
  EXPECT_EQ(gCloseResult.load(), driver::kSuccess);
  EXPECT_TRUE(testing::Eventually([&] { return driver::FindLink(link.Handle()) == nullptr; }));
  // The port is free again once the receive thread has let go of it.
  std::uint16_t reopened = 0;
  const driver::TransportConfig config = testing::ConfigFor(3);
  EXPECT_TRUE(testing::Eventually(
      [&] { return InitCommLink(D(), &reopened, &config) == driver::kSuccess; }));
  EXPECT_EQ(driver::RestoreCommLink(reopened), driver::kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Disciplines, SerialLink,
                         ::testing::Values(Discipline::kRtsCts, Discipline::kDsrDtr),
                         [](const auto& info) { return NameOf(info.param); });

// A DSR/DTR adapter that misses the PC's requests (busy, restarting): a missed
// request costs one attempt and the resend gets through; a command all of
// whose requests are missed fails alone, and the next one works, with no
// reset or reopen, and the adapter's frames are still taken in. A request
// the adapter missed while it was dead is taken when it revives.
std::atomic<int> gTimerEvents{0};

TEST(SerialLinkDsrDtr, MissedRequestsCostAttemptsNotTheLink) {
  plat::ScaledClock clock{testing::kClockFactor};
  plat::ScopedClock scoped{clock};
  SimLink link(Discipline::kDsrDtr);
  auto state = link.State();
  ASSERT_NE(state, nullptr);
  struct Case {
    const char* name;
    int missed;
    driver::DriverStatus result;
    int arrived;
  };
  const Case cases[] = {{"OneRequest", 1, driver::kSuccess, 1},
                        {"WholeCommand", 3, driver::kNoAnswer, 0}};
  const driver::FrameRecord frame = Command(0x12, {0x10, 0x27, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.Engine().ClearLog();
    link.Adapter().IgnoreDtrRequests(c.missed);
    EXPECT_EQ(driver::SendAdapterCommand(*state, &state->Ack(driver::FlagPair::kLoadTimer), frame),
              c.result);
    link.Engine().AwaitIdle();
    EXPECT_EQ(link.Engine().Count(0x12), c.arrived);
    EXPECT_EQ(driver::SendAdapterCommand(*state, &state->Ack(driver::FlagPair::kLoadTimer), frame),
              driver::kSuccess)
        << "the next command";
    link.Engine().AwaitIdle();
    EXPECT_EQ(link.Engine().Count(0x12), c.arrived + 1);
  }
  EXPECT_EQ(link.Adapter().Stats().dtrRequestsIgnored, 4);
  EXPECT_EQ(link.Transport().Counters().framesWithdrawn, 4u);
  EXPECT_EQ(link.Adapter().Stats().resets, 0);

  // A request made while the adapter was dead is taken once it revives.
  link.Engine().ClearLog();
  link.Adapter().SetSilent(true);
  EXPECT_EQ(link.Transport().Send(frame), driver::kSuccess);
  std::this_thread::sleep_for(20ms);
  link.Adapter().SetSilent(false);
  EXPECT_TRUE(testing::Eventually([&] { return link.Engine().Count(0x12) == 1; }));

  gTimerEvents = 0;
  state->timerCallback = [](std::uint32_t) { ++gTimerEvents; };
  link.Engine().Emit(0x80, 0x13, {1, 0, 0, 0});
  EXPECT_TRUE(testing::Eventually([] { return gTimerEvents.load() == 1; }));
  state->timerCallback = nullptr;
}

// With the real constants (1000 ms and 2 attempts, 333 ms and 3): a silent
// adapter costs every attempt in full. Wall-clock bounds are generous.
class SerialLinkRealTime : public ::testing::TestWithParam<Discipline> {};

TEST_P(SerialLinkRealTime, SilentAdapterCostsEveryAttempt) {
  SimLink link(GetParam());
  link.Engine().AddDeviation({0x20, DeviationKind::kSilent, -1});
  link.Engine().ClearLog();
  const auto config = testing::LibraryOf(GetParam());
  char text[128] = "untouched";
  const Stopwatch watch;
  EXPECT_EQ(driver::CheckDataLink(link.Handle(), text), driver::kNoAnswer);
  const long long ms = watch.Ms();
  EXPECT_GE(ms, config.commandAttempts * config.responseTimeout - config.commandAttempts);
  EXPECT_LT(ms, config.commandAttempts * config.responseTimeout + 5000);
  EXPECT_EQ(link.Engine().Count(0x20), config.commandAttempts);
  EXPECT_STREQ(text, "untouched");
}

INSTANTIATE_TEST_SUITE_P(Disciplines, SerialLinkRealTime,
                         ::testing::Values(Discipline::kRtsCts, Discipline::kDsrDtr),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace qbx::serial
