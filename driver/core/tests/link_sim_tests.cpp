// The core driven through the simulator's engine as a transport drives it: links
// on every library, decoder paths with their callbacks on the engine's thread,
// and commands of several threads on one link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "support/scripted_transport.h"
#include "support/sim_transport.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::SimAdapter;
using namespace std::chrono_literals;

// One way to run the core: the library's constants and the framing its adapter speaks. The two
// must match, as serial frames carry a checksum and USB frames do not.
struct Library {
  LibraryConfig config;
  sim::Framing framing;
};
const Library kLibraries[] = {{kUsbLibrary, sim::Framing::kUsb},
                              {kRtsCtsLibrary, sim::Framing::kSerial},
                              {kDsrDtrLibrary, sim::Framing::kSerial}};

// Closes what a test left open and restores the library constants.
class SimFixture : public ::testing::Test {
 protected:
  // The links are closed first, while the constants they were opened under still hold; the USB
  // constants then return for whichever test runs next.
  void TearDown() override {
    testing::CloseAllLinks();
    SetLibraryConfig(kUsbLibrary);
  }
  // Each call makes a new transport to the same adapter. A failed open is recorded without leaving
  // the test, because ASSERT macros cannot be used in a function that returns a value; the handle
  // then stays 0 for the caller to check.
  std::uint16_t Open(const std::shared_ptr<SimAdapter>& adapter) {
    std::uint16_t handle = 0;
    EXPECT_EQ(OpenLink(&handle, adapter->MakeTransport(), {}), kSuccess);
    return handle;
  }
};

class DriverSimLink : public SimFixture, public ::testing::WithParamInterface<Library> {};

TEST_P(DriverSimLink, OpensSharesAndAnswersTheVersion) {
  SetLibraryConfig(GetParam().config);
  auto adapter = SimAdapter::Make(GetParam().framing);
  const std::uint16_t handle = Open(adapter);
  ASSERT_NE(handle, 0);
  EXPECT_EQ(Open(adapter), handle) << "the same port shares the link";
  char text[128];
  ASSERT_EQ(CheckDataLink(handle, text), kSuccess);
  EXPECT_STREQ(text, "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
  EXPECT_EQ(FindLink(handle)->adapterBufferSize.load(), 32768);
  // The second open joined the existing link and sent no query of its own.
  EXPECT_EQ(adapter->Engine().Count(0x20), 2) << "one query at open, one asked";
  // Two opens need two closes: the first only gives back one share, so the link can still be found
  // until the second.
  EXPECT_EQ(RestoreCommLink(handle), kSuccess);
  EXPECT_NE(FindLink(handle), nullptr);
  EXPECT_EQ(RestoreCommLink(handle), kSuccess);
  EXPECT_EQ(FindLink(handle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Libraries, DriverSimLink, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.config.name); });

// What the callbacks saw, and on which thread.
struct Calls {
  // Guards the members below, which the engine's thread writes while the test's thread waits or
  // reads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  void* record = nullptr;
  std::uint32_t timer = 0;
  Bytes keys;

  // Called on the thread that runs the callback. A null record leaves the previous one in place,
  // so the timer and key callbacks do not wipe what an earlier callback stored.
  void Add(const char* name, void* r = nullptr) {
    std::lock_guard<std::mutex> lock(m);
    names.emplace_back(name);
    threads.push_back(std::this_thread::get_id());
    if (r) record = r;
    cv.notify_all();
  }
  // Returns false after five seconds, so a callback that never comes fails the test instead of
  // hanging it. More than n calls also satisfy it.
  bool Await(std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 5s, [&] { return names.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m);
    names.clear();
    threads.clear();
    record = nullptr;
  }
} gCalls;

void OnData(MailBoxRecord* r) {
  gCalls.Add("data", r);
}
void OnTransmitted(MailBoxRecord* r) {
  gCalls.Add("transmitted", r);
}
void OnLinkEvent(MailBoxRecord* r, std::uint8_t*) {
  gCalls.Add("event", r);
}
// The value is stored before Add wakes the waiter, so a test that saw the call also sees its
// value. The inner block releases the mutex first, because Add locks the same non-recursive mutex
// and would otherwise deadlock.
void OnTimer(std::uint32_t value) {
  {
    std::lock_guard<std::mutex> lock(gCalls.m);
    gCalls.timer = value;
  }
  gCalls.Add("timer");
}
// Copies the keys out under the lock and releases it before Add, as OnTimer does.
void OnKeys(FInitKeyRecord* k) {
  {
    std::lock_guard<std::mutex> lock(gCalls.m);
    gCalls.keys.assign(k->keys, k->keys + k->count);
  }
  gCalls.Add("keys");
}

class DriverSimDecoder : public SimFixture, public ::testing::WithParamInterface<Library> {
 protected:
  void SetUp() override {
    gCalls.Clear();
    SetLibraryConfig(GetParam().config);
    adapter_ = SimAdapter::Make(GetParam().framing);
    handle_ = Open(adapter_);
    state_ = FindLink(handle_);
    ASSERT_NE(state_, nullptr);
  }
  // Drops the fixture's own reference first, so that it does not keep the state alive past the
  // close of the links.
  void TearDown() override {
    state_.reset();
    SimFixture::TearDown();
  }
  std::shared_ptr<SimAdapter> adapter_;
  std::uint16_t handle_ = 0;
  std::shared_ptr<LinkState> state_;
};

TEST_P(DriverSimDecoder, CallbacksRunOnTheEnginesThreadWithTheFramesData) {
  LinkState& s = *state_;
  std::uint8_t buffer[8] = {};
  // Takes the data frame below. With copyToBuffer set, the eight bytes must also arrive in the
  // caller's buffer, whose capacity they fill exactly.
  MailBoxRecord& rx = s.canReceive[0][0];
  rx.linkType = 3;
  rx.inUse = 1;
  rx.identifierWidth = 29;
  rx.dataCallback = OnData;
  rx.copyToBuffer = 1;
  rx.buffer = buffer;
  rx.bufferCapacity = sizeof buffer;
  // The transmit mailbox in slot 2, which both the transmit frame and the link event frame below
  // name by that number.
  MailBoxRecord& tx = s.canTransmit[0][2];
  tx.linkType = 3;
  tx.inUse = 1;
  tx.number = 2;
  tx.dataCallback = OnTransmitted;
  s.linkEventCallback = OnLinkEvent;
  s.timerCallback = OnTimer;
  s.finitKeyCallback = OnKeys;

  auto& engine = adapter_->Engine();
  // Mailbox data: type 3, number 0, timestamp 10000, identifier 0x18FEF100, 8 bytes.
  engine.Emit(0x80, 0x04,
              {3, 0, 0x10, 0x27, 0, 0, 0xC7, 0xF7, 0x88, 0x00, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  engine.Emit(0x80, 0x22, {3, 2, 0x10, 0x27, 0, 0});
  engine.Emit(0x80, 0x01, {3, 6, 2, 0});
  // The value is little-endian: 40 42 0F 00 is 0x000F4240, or 1000000.
  engine.Emit(0x80, 0x13, {0x40, 0x42, 0x0F, 0});
  engine.Emit(0x80, 0x41, {0, 4, 0xA1, 0xB2});
  ASSERT_TRUE(gCalls.Await(5));

  // Held for all the checks, since the names, threads and keys are written by another thread.
  std::lock_guard<std::mutex> lock(gCalls.m);
  EXPECT_EQ(gCalls.names,
            (std::vector<std::string>{"data", "transmitted", "event", "timer", "keys"}));
  for (const auto& id : gCalls.threads) EXPECT_NE(id, std::this_thread::get_id());
  // The identifier arrives with its high byte first and shifted to the top of 32 bits: C7 F7 88 00
  // is 0xC7F78800, and moving it right by 32 - 29 = 3 bits gives 0x18FEF100.
  EXPECT_EQ(+rx.identifier, 0x18FEF100u);
  EXPECT_EQ(+rx.receivedTimestamp, 10000u);
  EXPECT_EQ(+rx.length, 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(+tx.transmitTimestamp, 10000u);
  EXPECT_EQ(gCalls.record, &tx) << "the link event names the transmit mailbox";
  EXPECT_EQ(gCalls.timer, 1000000u);
  // The keys come out in the reverse of their order in the frame, A1 B2.
  EXPECT_EQ(gCalls.keys, (Bytes{0xB2, 0xA1}));
}

// Frames that lie or select nothing leave the link as it was, and the next good
// frame is decoded.
TEST_P(DriverSimDecoder, MalformedAdapterFramesAreHarmless) {
  LinkState& s = *state_;
  MailBoxRecord& rx = s.canReceive[1][3];
  rx.linkType = 7;
  rx.inUse = 1;
  rx.number = 3;
  // With both fields omitted, a data frame for this mailbox is only type, number, two length bytes
  // and data, which is the layout of the frames below.
  rx.omitTimestamp = rx.omitIdentifier = 1;
  rx.dataCallback = OnData;
  // A copy taken before any frame arrives, compared at the end to show that no bad frame wrote
  // into the record.
  const MailBoxRecord before = rx;
  auto& engine = adapter_->Engine();
  const bool serial = GetParam().framing == sim::Framing::kSerial;
  engine.Emit(0x80, 0x04, {7, 3, 0xFF, 0xFF, 1, 2});  // lying length
  engine.Emit(0x80, 0x04, {7, 16, 2, 0, 1, 2});       // mailbox 16
  engine.Emit(0x80, 0x04, {99, 3, 2, 0, 1, 2});       // unknown link type
  engine.Emit(0x80, 0x20, Bytes(200, 'v'));           // text without NUL
  // A frame whose length field claims more than the bytes that came.
  Bytes raw{0x80, 0x40, 0x00, 0x04, 7, 3, 2, 0};
  // The length field claims 64 bytes and only five follow it here, the code included. On serial
  // links a checksum over the bytes sent is added, so the frame is not turned away merely for
  // lacking one.
  if (serial) raw.push_back(FrameChecksum(raw.data(), raw.size()));
  engine.EmitRaw(raw);
  engine.Emit(0x80, 0x04, {7, 3, 2, 0, 0xAA, 0xBB});  // a good one
  ASSERT_TRUE(gCalls.Await(1));
  // The good frame's callback alone does not prove that nothing else follows, so the engine is
  // left to finish before the calls are counted.
  ASSERT_TRUE(engine.AwaitIdle());
  std::lock_guard<std::mutex> lock(gCalls.m);
  EXPECT_EQ(gCalls.names.size(), 1u);
  // Compares everything ahead of the length field. The good frame carries no timestamp or
  // identifier, so even that one must leave this part alone.
  EXPECT_EQ(std::memcmp(&before, &rx, offsetof(MailBoxRecord, length)), 0);
  EXPECT_EQ(+rx.length, 2);
  EXPECT_EQ(Bytes(rx.data, rx.data + 2), (Bytes{0xAA, 0xBB}));
  // The 200 characters without a terminator are cut to 159 and a NUL, so reading the text stays
  // within its array.
  EXPECT_EQ(std::strlen(s.versionText), 159u);
}

// Once the last close returns no decode of the link runs: a callback in progress
// finishes first.
TEST_P(DriverSimDecoder, LastCloseWaitsForACallbackInProgress) {
  // Static, so that the callback can reach them without a capture. They outlive a single run of
  // the test, and it is run once for each library, hence the reset on the next line.
  static std::atomic<bool> entered{false}, release{false}, left{false};
  entered = release = left = false;
  state_->timerCallback = [](std::uint32_t) {
    // The callback holds the engine's thread until the test releases it, but for five seconds at
    // most, so a failed check in between cannot block the engine for good.
    entered = true;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    left = true;
  };
  adapter_->Engine().Emit(0x80, 0x13, {1, 0, 0, 0});
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!entered && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entered);
  state_.reset();
  // Closes on another thread, because the call is expected to block for as long as the callback
  // runs.
  auto closed = std::async(std::launch::async, [this] { return RestoreCommLink(handle_); });
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout);
  release = true;
  EXPECT_EQ(closed.get(), kSuccess);
  // Read after the close has returned: the callback must have reached its last statement by then.
  EXPECT_TRUE(left);
}

INSTANTIATE_TEST_SUITE_P(Libraries, DriverSimDecoder, ::testing::ValuesIn(kLibraries),
                         [](const auto& info) { return std::string(info.param.config.name); });

// Two threads commanding one link: each frame that reaches the adapter, resends
// included, is exactly one thread's command.
class DriverSimConcurrency : public SimFixture {};

TEST_F(DriverSimConcurrency, CommandsOfTwoThreadsNeverMix) {
  plat::ScaledClock clock(5);
  plat::ScopedClock scoped(clock);
  SetLibraryConfig(kDsrDtrLibrary);
  auto adapter = SimAdapter::Make(sim::Framing::kSerial);
  const std::uint16_t handle = Open(adapter);
  std::shared_ptr<LinkState> state = FindLink(handle);
  ASSERT_NE(state, nullptr);
  // Forgets the frames of the open, so that only the commands of the two threads are examined.
  adapter->Engine().ClearLog();
  // Two attempts of the commands that follow go unanswered and are resent.
  adapter->Engine().AddDeviation({0x12, sim::DeviationKind::kSilent, 2});

  // Each value repeats one byte, so a frame put together from both commands would equal neither.
  const Bytes a{0x11, 0x11, 0x11, 0x11}, b{0x22, 0x22, 0x22, 0x22};
  // Both threads wait on the same acknowledgement flag, which makes their commands compete for one
  // answer. Failures are counted and returned, so the checks run on the test's own thread.
  auto run = [&](const Bytes& value) {
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
      FrameRecord f{};
      BeginCommand(f, kCommandFrame, 0x12);
      AppendBytes(f, value.data(), value.size());
      FinishCommand(f);
      if (SendAdapterCommand(*state, &state->Ack(FlagPair::kLoadTimer), f) != kSuccess) ++failures;
    }
    return failures;
  };
  auto first = std::async(std::launch::async, run, a);
  auto second = std::async(std::launch::async, run, b);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  int ofA = 0, ofB = 0;
  for (const sim::PcFrame& f : adapter->Engine().Received()) {
    if (f.code != 0x12) continue;
    ofA += f.data == a;
    ofB += f.data == b;
    EXPECT_TRUE(f.data == a || f.data == b) << "a mixed frame reached the adapter";
  }
  // Two threads send ten commands each, and the two silent attempts add two resends: 20 + 2 = 22.
  // It is a lower bound because an acknowledgement that comes late can cause further resends.
  EXPECT_GE(ofA + ofB, 22) << "every command once, and the two silent attempts again";
  // Either thread may have met the silent attempts, so each is sure only of its own ten.
  EXPECT_GE(ofA, 10);
  EXPECT_GE(ofB, 10);
  state.reset();
}

// Two version queries on one link take turns: the second is sent only once the
// first has its answer, so neither takes the other's answer or loses its own.
TEST_F(DriverSimConcurrency, QueriesOfOneKindTakeTurns) {
  plat::ManualClock clock;
  plat::ScopedClock scoped(clock);
  auto adapter = SimAdapter::Make(sim::Framing::kUsb);
  const std::uint16_t handle = Open(adapter);
  auto& engine = adapter->Engine();
  // The open's own query must be over before the deviation is set, or it would be the one that is
  // delayed.
  ASSERT_EQ(engine.Count(0x20), 1);
  engine.AddDeviation({0x20, sim::DeviationKind::kLateAnswer, 1, 400});

  char first[128] = "", second[128] = "";
  auto one = std::async(std::launch::async, [&] { return CheckDataLink(handle, first); });
  // A failure here must not leave the test: the future's destructor waits for its thread, which
  // would still be asleep on a clock that nobody advances.
  EXPECT_TRUE(clock.AwaitSleepers(2));  // the query awaits its answer, the engine holds it
  auto two = std::async(std::launch::async, [&] { return CheckDataLink(handle, second); });
  // These 50 ms are real time. The stepped clock stands still, so the second query cannot end by a
  // timeout of its own.
  EXPECT_EQ(two.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(engine.Count(0x20), 2) << "the second query went out during the first";
  clock.Advance(400);
  // Neither query may stay asleep on the stepped clock, whatever happened above.
  for (auto* f : {&one, &two}) {
    // A query that is still waiting is recorded as a failure and then driven to its end by
    // stepping the clock, so that the futures can be destroyed.
    if (f->wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "a query did not end";
      while (f->wait_for(1ms) != std::future_status::ready) clock.Advance(1000);
    }
  }
  EXPECT_EQ(one.get(), kSuccess);
  EXPECT_EQ(two.get(), kSuccess);
  EXPECT_STREQ(first, "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
  EXPECT_STREQ(second, first);
  // One query at the open and one for each caller: neither call was served from the other's
  // answer.
  EXPECT_EQ(engine.Count(0x20), 3);
}

}  // namespace
}  // namespace qbx::driver
