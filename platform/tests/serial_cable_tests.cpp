// A COM port on a virtual serial cable, with the adapter's end in this process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <future>
#include <thread>
#include <tuple>

#include "qbx/platform/clock.h"
#include "qbx/platform/serial.h"
#include "qbx/platform/serial_cable.h"
#include "serial_cable_protocol.h"
#include "serial_test_support.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

constexpr int kCom = 5;

// Cancels a port or adapter end when a failed assertion leaves a test early,
// before the futures declared ahead of it wait for their calls.
template <typename T>
class CancelOnExit {
 public:
  // Holds a reference to the owner, not the raw pointer, because tests reset and reopen the port
  // while a guard is alive. The destructor then acts on whatever the owner holds at that time, or
  // on nothing.
  explicit CancelOnExit(std::unique_ptr<T>& target) : target_(target) {}
  ~CancelOnExit() {
    // A passing test is left alone, since its calls have already ended. HasFailure also counts an
    // EXPECT that failed earlier, so the cancel can come at a normal end of scope too.
    if (target_ && ::testing::Test::HasFailure()) target_->Cancel();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  std::unique_ptr<T>& target_;
};

class SerialCable : public ::testing::Test {
 protected:
  // The adapter end comes first: it puts COM5 in place, and without it there would be nothing for
  // Open to connect to.
  void SetUp() override {
    std::string error;
    adapter_ = VirtualSerialAdapterEnd::Create(kCom, &error);
    ASSERT_NE(adapter_, nullptr) << error;
    Open();
  }

  // Also used to plug in again after a drop. It takes the kConnected event off the queue, so tests
  // start with the events they cause themselves. Older events must have been read before a second
  // call, or the kind check here fails.
  void Open() {
    SerialOpenFailure failure;
    port_ = OpenSerialPort(kCom, &failure);
    ASSERT_NE(port_, nullptr) << failure.detail;
    ASSERT_TRUE(adapter_->WaitConnected(5000));
    auto connected = adapter_->NextEvent(5000);
    ASSERT_TRUE(connected.has_value());
    ASSERT_EQ(connected->kind, CableEventKind::kConnected);
  }

  // Returns a value, so it cannot use ASSERT. After a time-out it records the failure and hands
  // back a default event, and the caller carries on with that.
  CableEvent NextEvent() {
    auto e = adapter_->NextEvent(5000);
    EXPECT_TRUE(e.has_value()) << "no event came";
    return e.value_or(CableEvent{});
  }

  // Waits up to 5 seconds in total for n bytes. The result is cut to what really came, so
  // comparing it with the expected bytes also catches a short read.
  Bytes AdapterReads(std::size_t n) {
    Bytes b(n);
    std::size_t got = 0;
    adapter_->Read(b.data(), n, {0, 0, 5000, 0, 0}, got);
    b.resize(got);
    return b;
  }

  // Replaces all five time-outs, so write time-outs set earlier go back to 0. A test that needs
  // both has to set its write values again after calling this.
  Bytes PcReads(std::size_t n, std::uint32_t totalMs = 5000) {
    Bytes b(n);
    std::size_t got = 0;
    port_->SetTimeouts({0, 0, totalMs, 0, 0});
    port_->Read(b.data(), n, got);
    b.resize(got);
    return b;
  }

  // True only if the call succeeded and took every byte; a partial write counts as a failure.
  bool PcWrites(const Bytes& b) {
    std::size_t put = 0;
    return port_->Write(b.data(), b.size(), put) == SerialIo::kOk && put == b.size();
  }

  template <typename F>
  static auto Async(F f) {
    // The async policy is needed: a deferred call would not start until get(), and Done would
    // never see it become ready. The future's destructor waits for the call to end, which is why
    // CancelOnExit is declared after it.
    return std::async(std::launch::async, std::move(f));
  }
  template <typename T>
  static bool Done(std::future<T>& f, std::chrono::milliseconds wait = 0ms) {
    // With the default of 0 ms this only polls.
    return f.wait_for(wait) == std::future_status::ready;
  }

  // Members are destroyed in reverse order, so the port closes before the adapter end goes away.
  std::unique_ptr<VirtualSerialAdapterEnd> adapter_;
  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialCable, CarriesDataBothWays) {
  // The two flags are the starting DTR and RTS levels.
  ASSERT_TRUE(port_->Configure({115200, SerialFlow::kCtsOutManualLines, true, true}));
  // With this flow setting nothing is sent until CTS is on, so the write below would otherwise run
  // into its time-out.
  adapter_->SetCts(true);
  Bytes big(70000);  // more than one cable message holds
  // As 7 is odd, the pattern passes through all 256 values before it repeats, so a piece lost or
  // moved shows up unless the shift is a multiple of 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  // The last value is the fixed part of the write time-out. The adapter reads only after the write
  // has returned, so all 70000 bytes must be held on the way.
  port_->SetTimeouts({0, 0, 0, 0, 5000});
  ASSERT_TRUE(PcWrites(big));
  EXPECT_EQ(AdapterReads(big.size()), big);

  // Every byte value once, so that none is treated as a control character.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  ASSERT_TRUE(adapter_->Write(all.data(), all.size()));
  EXPECT_EQ(PcReads(all.size()), all);
}

TEST_F(SerialCable, PcLineChangesArriveOneByOneInOrderWithTheData) {
  adapter_->SetCts(true);
  ASSERT_TRUE(port_->Configure({19200, SerialFlow::kCtsOutManualLines, true, false}));
  ASSERT_TRUE(port_->SetDtr(false));
  ASSERT_TRUE(port_->SetDtr(true));  // a quick pulse: two changes, never one
  ASSERT_TRUE(PcWrites({0x80, 0x02}));
  ASSERT_TRUE(port_->SetRts(true));
  ASSERT_TRUE(port_->SetDtr(true));  // no change, no event
  ASSERT_TRUE(port_->SetBreak(true));
  ASSERT_TRUE(port_->SetBreak(false));
  ASSERT_TRUE(port_->SetBaud(28800));

  struct Expected {
    CableEventKind kind;
    bool on;
    std::uint32_t baud;
    std::uint64_t dataBefore;
  };
  // Configure gives the baud and DTR events but none for RTS, which was off and stays off.
  // dataBefore counts the data bytes ahead of a change: 0 until the write of two bytes, 2 from
  // then on. Each event carries the baud in force when it happened, so only the last shows 28800.
  const std::vector<Expected> expected = {
      {CableEventKind::kBaud, false, 19200, 0},  {CableEventKind::kDtr, true, 19200, 0},
      {CableEventKind::kDtr, false, 19200, 0},   {CableEventKind::kDtr, true, 19200, 0},
      {CableEventKind::kRts, true, 19200, 2},    {CableEventKind::kBreak, true, 19200, 2},
      {CableEventKind::kBreak, false, 19200, 2}, {CableEventKind::kBaud, false, 28800, 2},
  };
  Millis previous = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const CableEvent e = NextEvent();
    EXPECT_EQ(e.kind, expected[i].kind);
    EXPECT_EQ(e.on, expected[i].on);
    EXPECT_EQ(e.lines.baud, expected[i].baud);
    EXPECT_EQ(e.dataBefore, expected[i].dataBefore);
    EXPECT_GE(e.at, previous);
    previous = e.at;
  }
  // An event for the repeated SetDtr(true) would have shown up in the list above or be left over
  // here.
  EXPECT_EQ(adapter_->PendingEvents(), 0u);
  const PcLineState lines = adapter_->PcLines();
  EXPECT_TRUE(lines.dtr && lines.rts && !lines.brk);
  // Taking events does not consume data: the two bytes are still there to be read.
  EXPECT_EQ(AdapterReads(2), (Bytes{0x80, 0x02}));
}

TEST_F(SerialCable, AdapterLineChangesWakeWaitsAndPileUpBetweenThem) {
  auto wait = Async([&] {
    std::uint32_t fired = 0;
    // The caller passes the events it cares about and gets back in fired those that happened.
    const SerialIo r = port_->WaitEvent(kEvCts | kEvDsr, kForever, fired);
    return std::pair{r, fired};
  });
  CancelOnExit cancel(port_);
  EXPECT_FALSE(Done(wait, 30ms));
  adapter_->SetCts(true);
  ASSERT_TRUE(Done(wait, 5s));
  // Only the CTS bit may be set, although the wait asked for DSR as well.
  EXPECT_EQ(wait.get(), (std::pair{SerialIo::kOk, kEvCts}));
  ModemLines lines;
  ASSERT_TRUE(port_->GetModemLines(lines));
  EXPECT_TRUE(lines.cts);
  EXPECT_FALSE(lines.dsr);

  // A DSR pulse while nobody waits: the level is back where it was, but the
  // next wait still learns of the changes.
  adapter_->SetDsr(true);
  adapter_->SetDsr(false);
  const std::uint8_t marker = 0x7E;
  // The marker follows the DSR changes on the same stream, so reading it proves that both were
  // handled. Without it the wait could return on the first change, and the level check could still
  // find DSR on.
  ASSERT_TRUE(adapter_->Write(&marker, 1));
  ASSERT_EQ(PcReads(1), Bytes{marker}) << "so both changes have come";
  std::uint32_t fired = 0;
  ASSERT_EQ(port_->WaitEvent(kEvCts | kEvDsr, 5000, fired), SerialIo::kOk);
  EXPECT_EQ(fired, kEvDsr);
  ASSERT_TRUE(port_->GetModemLines(lines));
  EXPECT_FALSE(lines.dsr);
  EXPECT_EQ(port_->WaitEvent(kEvCts | kEvDsr, 0, fired), SerialIo::kTimeout)
      << "forgotten once reported";

  // A received byte fires while it waits to be read, and not after.
  const std::uint8_t byte = 0xC0;
  ASSERT_TRUE(adapter_->Write(&byte, 1));
  ASSERT_EQ(port_->WaitEvent(kEvRxChar, 5000, fired), SerialIo::kOk);
  EXPECT_EQ(fired, kEvRxChar);
  EXPECT_EQ(PcReads(1), Bytes{0xC0});
  // A time-out of 0 asks without waiting. Reading took the only byte, so nothing is left to
  // report.
  EXPECT_EQ(port_->WaitEvent(kEvRxChar, 0, fired), SerialIo::kTimeout);
}

TEST_F(SerialCable, WritesGoOnlyWhileCtsIsOnWithinTheirTimeOut) {
  ASSERT_TRUE(port_->Configure({115200, SerialFlow::kCtsOutManualLines, true, true}));
  {
    ManualClock clock;
    // The inner scope limits the manual clock to this part; the steps after it run on the normal
    // clock again. The future is declared later and so is gone before the clock it uses.
    ScopedClock scoped(clock);
    // The write limit is 10 ms for each byte plus 10 ms: 5 * 10 + 10 = 60.
    port_->SetTimeouts({0, 0, 0, 10, 10});  // 60 ms for 5 bytes
    const Millis start = clock.Now();
    auto write = Async([&] {
      const Bytes b{1, 2, 3, 4, 5};
      // Starts at 9 so that the 0 expected later proves Write sets the count even when it sends
      // nothing.
      std::size_t put = 9;
      const SerialIo r = port_->Write(b.data(), b.size(), put);
      return std::tuple{r, put, clock.Now()};
    });
    CancelOnExit cancel(port_);
    EXPECT_FALSE(Done(write, 200ms)) << "ended by real time, not by the platform clock";
    // Moves the platform clock on by 1 ms a step and gives the writer a little real time to
    // notice. The step limit keeps a write that never times out from hanging the loop.
    for (int i = 0; i < 20000 && !Done(write); ++i) {
      clock.Advance(1);
      std::this_thread::sleep_for(200us);
    }
    ASSERT_TRUE(Done(write));
    const auto [result, put, endedAt] = write.get();
    EXPECT_EQ(result, SerialIo::kTimeout);
    EXPECT_EQ(put, 0u);
    // Only the lower bound is checked, because the clock may move on before the writer thread
    // wakes and reads it.
    EXPECT_GE(endedAt - start, 60);
  }
  EXPECT_EQ(adapter_->BytesReceived(), 0u);

  // All zeros mean no limit, so the next write waits for CTS as long as it takes.
  port_->SetTimeouts({});
  auto write = Async([&] { return PcWrites({6, 7}); });
  CancelOnExit cancel(port_);
  EXPECT_FALSE(Done(write, 50ms)) << "went out without CTS";
  adapter_->SetCts(true);
  ASSERT_TRUE(Done(write, 5s));
  EXPECT_TRUE(write.get());
  EXPECT_EQ(AdapterReads(2), (Bytes{6, 7}));

  adapter_->SetCts(false);
  ASSERT_TRUE(port_->Configure({115200, SerialFlow::kNone, true, true}));
  EXPECT_TRUE(PcWrites({8})) << "no flow control: CTS does not matter";
  EXPECT_EQ(AdapterReads(1), Bytes{8});
}

TEST_F(SerialCable, HandshakeRtsFollowsTheRoomInTheReceiveQueue) {
  ASSERT_TRUE(port_->Configure({115200, SerialFlow::kRtsCtsHandshake, true, false}));
  // In handshake mode the port drives RTS itself, so setting it by hand is refused.
  EXPECT_FALSE(port_->SetRts(false));
  // Configure causes three events: baud, DTR and RTS. RTS comes on although the flag passed for it
  // is false, since the queue is empty.
  std::vector<std::tuple<CableEventKind, bool>> seen;
  for (int i = 0; i < 3; ++i) {
    const CableEvent e = NextEvent();
    seen.emplace_back(e.kind, e.on);
  }
  EXPECT_EQ(seen[2], std::tuple(CableEventKind::kRts, true)) << "on with an empty queue";

  // 2100 bytes are enough to pass the 2048 mark in one go.
  const Bytes block(2100, 0x55);
  ASSERT_TRUE(adapter_->Write(block.data(), block.size()));
  CableEvent e = NextEvent();
  EXPECT_EQ(e.kind, CableEventKind::kRts);
  EXPECT_FALSE(e.on) << "off once 2048 bytes wait";
  EXPECT_EQ(adapter_->WriteWhileRts(block.data(), 10, 50), 0u) << "the adapter holds back";

  EXPECT_EQ(PcReads(1000).size(), 1000u);  // 1100 left: still off
  EXPECT_EQ(PcReads(100).size(), 100u);    // 1000 left: on again
  e = NextEvent();
  EXPECT_EQ(e.kind, CableEventKind::kRts);
  EXPECT_TRUE(e.on);
  EXPECT_EQ(adapter_->WriteWhileRts(block.data(), 10, 5000), 10u);
  // The 1000 bytes still queued plus the 10 just written.
  EXPECT_EQ(PcReads(1010).size(), 1010u);
}

TEST_F(SerialCable, BytesAtAnotherBaudOrDuringABreakAreLost) {
  ASSERT_TRUE(port_->Configure({9600, SerialFlow::kNone, true, true}));
  adapter_->SetBaud(115200);
  ASSERT_TRUE(PcWrites({1, 2, 3}));
  const Bytes lost{0xEE, 0xEE};
  // The write succeeds although the bytes will be lost: the sender cannot tell that the other side
  // runs at another speed.
  ASSERT_TRUE(adapter_->Write(lost.data(), lost.size()));
  adapter_->SetDsr(true);  // seen after the lost bytes, which came first
  std::uint32_t fired = 0;
  // Waiting for DSR makes sure the two bytes were judged while the PC was still at 9600. Changing
  // the baud earlier could let them through.
  ASSERT_EQ(port_->WaitEvent(kEvDsr, 5000, fired), SerialIo::kOk);

  ASSERT_TRUE(port_->SetBaud(115200));
  const Bytes ok{0x4F, 0x4B};
  ASSERT_TRUE(adapter_->Write(ok.data(), ok.size()));
  EXPECT_EQ(PcReads(2), ok) << "what came at 115200 while the PC ran at 9600 is gone";
  ASSERT_TRUE(PcWrites({4}));
  EXPECT_EQ(AdapterReads(1), Bytes{4});
  // The three bytes sent at 9600; the byte 4 went through at the matching speed.
  EXPECT_EQ(adapter_->BytesDiscarded(), 3u);

  ASSERT_TRUE(port_->SetBreak(true));
  ASSERT_TRUE(PcWrites({5, 6, 7, 8}));
  ASSERT_TRUE(port_->SetBreak(false));
  ASSERT_TRUE(PcWrites({9}));
  EXPECT_EQ(AdapterReads(1), Bytes{9});
  // The four bytes sent during the break join the three from before: 3 + 4 = 7.
  EXPECT_EQ(adapter_->BytesDiscarded(), 7u);
  // Just 4 and 9: discarded bytes are not counted as received.
  EXPECT_EQ(adapter_->BytesReceived(), 2u);
}

TEST_F(SerialCable, CancelWakesEveryBlockedCall) {
  ASSERT_TRUE(port_->Configure({115200, SerialFlow::kCtsOutManualLines, true, true}));
  // With these left in the queue, the NextEvent call below would return at once instead of
  // blocking.
  for (int i = 0; i < 3; ++i) NextEvent();  // baud, DTR, RTS
  auto read = Async([&] {
    std::uint8_t b[4];
    std::size_t got = 0;
    return port_->Read(b, sizeof b, got);
  });
  auto wait = Async([&] {
    std::uint32_t fired = 0;
    return port_->WaitEvent(kEvRxChar | kEvCts | kEvDsr, kForever, fired);
  });
  auto write = Async([&] {
    std::uint8_t b[4] = {};
    std::size_t put = 0;
    return port_->Write(b, sizeof b, put);  // CTS is off
  });
  auto event = Async([&] { return adapter_->NextEvent(kForever).has_value(); });
  CancelOnExit cancelPort(port_);
  CancelOnExit cancelAdapter(adapter_);
  // One wait of 30 ms gives all four calls time to block; the rest are polled.
  EXPECT_FALSE(Done(read, 30ms) || Done(wait) || Done(write) || Done(event));

  port_->Cancel();
  for (auto* f : {&read, &wait, &write}) {
    ASSERT_TRUE(Done(*f, 5s));
    EXPECT_EQ(f->get(), SerialIo::kCancelled);
  }
  EXPECT_FALSE(Done(event)) << "the adapter end is not the port";
  adapter_->Cancel();
  ASSERT_TRUE(Done(event, 5s));
  EXPECT_FALSE(event.get());

  std::uint8_t b[1] = {};
  std::size_t n = 0;
  // Cancelling lasts: a read started afterwards ends the same way instead of blocking.
  EXPECT_EQ(port_->Read(b, 1, n), SerialIo::kCancelled);
  EXPECT_TRUE(port_->SetDtr(false)) << "calls that do not block still work";
}

TEST_F(SerialCable, PulledPlugOrVanishedSimulatorEndsCallsAndClosesCleanly) {
  auto read = Async([&] {
    std::uint8_t b[4];
    std::size_t got = 0;
    return port_->Read(b, sizeof b, got);
  });
  CancelOnExit cancel(port_);
  EXPECT_FALSE(Done(read, 30ms));
  adapter_->DropConnection();
  ASSERT_TRUE(Done(read, 5s));
  EXPECT_EQ(read.get(), SerialIo::kGone);
  EXPECT_FALSE(port_->SetTimeouts({0, 0, 100, 0, 0})) << "a port gone takes no time-outs";
  std::uint32_t fired = 0;
  // Returns at once despite kForever, because no event can come from a port that is gone.
  EXPECT_EQ(port_->WaitEvent(kEvCts, kForever, fired), SerialIo::kGone);
  EXPECT_FALSE(PcWrites({1}));
  // This event must be taken before Open is called again, which expects kConnected to be next.
  EXPECT_EQ(NextEvent().kind, CableEventKind::kDisconnected);
  EXPECT_FALSE(adapter_->IsConnected());
  // The port has to be closed first, as it can have only one owner at a time.
  port_.reset();

  // Plugged in again: the port opens anew, then the simulator goes away.
  Open();
  auto read2 = Async([&] {
    std::uint8_t b[4];
    std::size_t got = 0;
    return port_->Read(b, sizeof b, got);
  });
  CancelOnExit cancel2(port_);
  EXPECT_FALSE(Done(read2, 30ms));
  // Destroying the adapter end must free a blocked reader just as a dropped connection does.
  adapter_.reset();
  ASSERT_TRUE(Done(read2, 5s));
  EXPECT_EQ(read2.get(), SerialIo::kGone);
  port_.reset();
  EXPECT_FALSE(std::filesystem::exists(DosDevicesDirectory() + "/com5")) << "the link went with it";
}

TEST_F(SerialCable, SecondPcThatIgnoresTheLockIsToldBusy) {
  // A bare socket goes around OpenSerialPort and its lock, so the adapter end itself has to turn
  // the second caller away.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, adapter_->SocketPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  cable::Decoder d;
  cable::Message reply;
  std::uint8_t buf[64];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) d.Feed(buf, static_cast<std::size_t>(n));
  close(fd);
  ASSERT_EQ(d.Pop(reply), cable::Decoder::Result::kMessage);
  EXPECT_EQ(reply.type, cable::MessageType::kBusy);
  EXPECT_TRUE(adapter_->IsConnected()) << "the first PC keeps the port";
  // DTR is still off after opening, so this is a real change and shows that the first connection
  // carries on.
  EXPECT_TRUE(port_->SetDtr(true));
  EXPECT_EQ(NextEvent().kind, CableEventKind::kDtr);
}

}  // namespace
}  // namespace qbx::plat
