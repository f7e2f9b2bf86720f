// The tty backend on a pseudo-terminal: what a pseudo-terminal can show of a
// real port (bytes, time-outs, speeds, purges, cancel, hang-up). It has no
// modem lines; those count as on, so CTS-gated output still flows.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include "posix/serial_tty_attrs.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/serial.h"
#include "serial_test_support.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Eventually;

// Each test gets a fresh pseudo-terminal opened as port 3: port_ is the code under test, while
// pty_ plays the far end of the wire by sending, receiving or hanging up on the master side.
class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.Ok());
    // The link must be there before port 3 is opened. LinkComPort throws if the name already
    // exists, so the dosdevices directory must not hold a com3 at this point.
    testsupport::LinkComPort("com3", pty_.Terminal());
    SerialOpenFailure failure;
    port_ = OpenSerialPort(3, &failure);
    ASSERT_NE(port_, nullptr) << failure.detail;
    ASSERT_TRUE(port_->Configure({115200, SerialFlow::kCtsOutManualLines, true, true}));
  }

  // Starts a port call on a thread of its own.
  template <typename F>
  static auto Async(F f) {
    // The launch policy matters: a deferred call would run only inside get(), and wait_for would
    // never report it ready. The returned future's destructor blocks until the port call returns.
    return std::async(std::launch::async, std::move(f));
  }
  // With the default wait of 0 ms this only polls.
  template <typename T>
  static bool Done(std::future<T>& f, std::chrono::milliseconds wait = 0ms) {
    return f.wait_for(wait) == std::future_status::ready;
  }

  // Members are destroyed in reverse order, so the port closes before the master does, unless a
  // test closes either one itself.
  testsupport::Pty pty_;
  std::unique_ptr<SerialPort> port_;
};

// Declared after the futures of a test, so a failed assertion cannot leave a
// port call blocked while the future's destructor waits for it.
class CancelOnExit {
 public:
  explicit CancelOnExit(std::unique_ptr<SerialPort>& port) : port_(port) {}
  // Cancels only after a failure, so a passing test sees no extra Cancel. The null check covers a
  // test that has already reset the port.
  ~CancelOnExit() {
    if (port_ && ::testing::Test::HasFailure()) port_->Cancel();
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;

 private:
  // A reference to the fixture's pointer, not a copy of its value, so a reset made during the test
  // is seen here.
  std::unique_ptr<SerialPort>& port_;
};

TEST_F(SerialPty, CarriesEveryByteValueUnchangedBothWays) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);

  ASSERT_TRUE(pty_.Send(all));
  // Only the read constant is set, which gives the whole read 5 seconds however many bytes are
  // asked for.
  port_->SetTimeouts({0, 0, 5000, 0, 0});
  // Longer than the 256 bytes asked for and then cut to the reported count, so a wrong count fails
  // the comparison as well as wrong bytes do.
  Bytes in(300, 0);
  std::size_t got = 0;
  EXPECT_EQ(port_->Read(in.data(), all.size(), got), SerialIo::kOk);
  in.resize(got);
  EXPECT_EQ(in, all) << "CR, LF, XON, XOFF, NUL and 0xFF must pass as they are";
  EXPECT_TRUE(pty_.Receive(1, 50).empty()) << "nothing may be echoed";

  // CTS gates our output; a pseudo-terminal's missing lines count as on.
  ModemLines lines;
  ASSERT_TRUE(port_->GetModemLines(lines));
  EXPECT_FALSE(port_->HasModemLines());
  EXPECT_TRUE(lines.cts && lines.dsr);
  // Setting lines that do not exist must still report success, because callers drive them without
  // knowing what kind of port they hold.
  EXPECT_TRUE(port_->SetDtr(false) && port_->SetRts(false) && port_->SetBreak(true) &&
              port_->SetBreak(false));
  std::size_t put = 0;
  port_->SetTimeouts({0, 0, 0, 10, 100});
  EXPECT_EQ(port_->Write(all.data(), all.size(), put), SerialIo::kOk);
  EXPECT_EQ(put, all.size());
  EXPECT_EQ(pty_.Receive(all.size()), all);
}

TEST_F(SerialPty, ReadTimesOutOnThePlatformClockKeepingWhatCame) {
  ManualClock clock;
  ScopedClock scoped(clock);
  port_->SetTimeouts({0, 10, 100, 0, 0});  // 140 ms for 4 bytes
  // Taken before the thread starts, so the reader's own start can only be the same or later and
  // the lower bound below holds.
  const Millis start = clock.Now();
  auto read = Async([&] {
    Bytes buf(4);
    std::size_t got = 0;
    const SerialIo r = port_->Read(buf.data(), buf.size(), got);
    return std::tuple{r, got, clock.Now()};
  });
  CancelOnExit cancel(port_);
  ASSERT_TRUE(pty_.Send({0x80, 0x02}));
  // 300 ms of real time is more than twice the 140 ms limit, so a read timed by the real clock
  // would have ended by now.
  EXPECT_FALSE(Done(read, 300ms)) << "ended by real time, not by the platform clock";
  // Small steps with a short real sleep let the reader run between them. The step count bounds the
  // loop if the read never ends.
  for (int i = 0; i < 20000 && !Done(read); ++i) {
    clock.Advance(1);
    std::this_thread::sleep_for(200us);
  }
  ASSERT_TRUE(Done(read));
  const auto [result, got, endedAt] = read.get();
  EXPECT_EQ(result, SerialIo::kTimeout);
  EXPECT_EQ(got, 2u);
  // Only a lower bound: the clock may move on before the reader wakes and takes its end time.
  EXPECT_GE(endedAt - start, 140);

  // kMaxDword interval: at once, with no clock time passing.
  port_->SetTimeouts({kMaxDword, 0, 0, 0, 0});
  Bytes buf(4);
  // A non-zero start value shows that the call itself stores the zero.
  std::size_t none = 9;
  EXPECT_EQ(port_->Read(buf.data(), buf.size(), none), SerialIo::kTimeout);
  EXPECT_EQ(none, 0u);
}

TEST_F(SerialPty, TakesEveryHostRateAndTheFlowSetting) {
  // 28800 has no B constant in the Linux termios headers, so the list also covers a rate outside
  // the standard table.
  for (std::uint32_t baud : {9600u, 19200u, 28800u, 38400u, 57600u, 115200u, 230400u, 460800u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(port_->SetBaud(baud));
    serial::TtyAttributes seen;
    // Read back through the other side of the pseudo-terminal: what the
    // kernel holds, not what the port object remembers.
    ASSERT_TRUE(serial::ReadTtyAttributes(pty_.Master(), seen));
    EXPECT_EQ(seen.outBaud, baud);
    EXPECT_EQ(seen.inBaud, baud);
    EXPECT_TRUE(seen.raw8n1);
  }
  serial::TtyAttributes seen;
  ASSERT_TRUE(port_->Configure({28800, SerialFlow::kRtsCtsHandshake, true, false}));
  ASSERT_TRUE(serial::ReadTtyAttributes(pty_.Master(), seen));
  EXPECT_TRUE(seen.hardwareFlow);
  EXPECT_EQ(seen.outBaud, 28800u);
  EXPECT_FALSE(port_->SetRts(false)) << "RTS belongs to the handshake";
  // Going back from the handshake must clear the kernel's flow flag and give RTS back to SetRts,
  // which the checks below confirm.
  ASSERT_TRUE(port_->Configure({9600, SerialFlow::kCtsOutManualLines, false, false}));
  ASSERT_TRUE(serial::ReadTtyAttributes(pty_.Master(), seen));
  EXPECT_FALSE(seen.hardwareFlow) << "the kernel would take RTS over";
  EXPECT_TRUE(seen.raw8n1);
  EXPECT_TRUE(port_->SetRts(true));
  // In termios a zero speed asks for a hang-up, so it is not a rate to accept.
  EXPECT_FALSE(port_->SetBaud(0));
}

TEST_F(SerialPty, PurgeDropsUnreadInputOnly) {
  ASSERT_TRUE(pty_.Send({1, 2, 3, 4, 5}));
  std::uint32_t fired = 0;
  // Wait until the bytes have reached the port; a purge made earlier could miss them and the read
  // below would then find them.
  ASSERT_EQ(port_->WaitEvent(kEvRxChar, 5000, fired), SerialIo::kOk);
  EXPECT_EQ(fired, kEvRxChar);
  ASSERT_TRUE(port_->Purge(true, false));
  port_->SetTimeouts({kMaxDword, 0, 0, 0, 0});
  Bytes buf(8);
  std::size_t got = 9;
  port_->Read(buf.data(), buf.size(), got);
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(pty_.Send({6, 7}));
  ASSERT_EQ(port_->WaitEvent(kEvRxChar, 5000, fired), SerialIo::kOk);
  // The mirror case: purging output alone must leave 6 and 7 readable.
  EXPECT_TRUE(port_->Purge(false, true));
  port_->SetTimeouts({0, 0, 5000, 0, 0});
  EXPECT_EQ(port_->Read(buf.data(), 2, got), SerialIo::kOk);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2), (Bytes{6, 7}));
}

TEST_F(SerialPty, CancelWakesBlockedCallsAndLaterOnes) {
  auto read = Async([&] {
    std::uint8_t b[4];
    std::size_t got = 0;
    return port_->Read(b, sizeof b, got);  // no time-outs: would wait for ever
  });
  auto wait = Async([&] {
    std::uint32_t fired = 0;
    return port_->WaitEvent(kEvRxChar | kEvCts | kEvDsr, kForever, fired);
  });
  CancelOnExit cancel(port_);
  // The 30 ms gives both threads time to block, so the second check needs no wait of its own.
  EXPECT_FALSE(Done(read, 30ms));
  EXPECT_FALSE(Done(wait));
  port_->Cancel();
  ASSERT_TRUE(Done(read, 5s));
  ASSERT_TRUE(Done(wait, 5s));
  EXPECT_EQ(read.get(), SerialIo::kCancelled);
  EXPECT_EQ(wait.get(), SerialIo::kCancelled);

  // With a byte waiting, Read could succeed, so kCancelled below shows that the cancel lasts and
  // comes before data.
  ASSERT_TRUE(pty_.Send({1}));
  std::uint8_t b[1];
  std::size_t n = 0;
  std::uint32_t fired = 0;
  EXPECT_EQ(port_->Read(b, 1, n), SerialIo::kCancelled);
  EXPECT_EQ(port_->Write(b, 1, n), SerialIo::kCancelled);
  EXPECT_EQ(port_->WaitEvent(kEvRxChar, 0, fired), SerialIo::kCancelled);
  ModemLines lines;
  EXPECT_TRUE(port_->GetModemLines(lines)) << "calls that do not block still work";
}

TEST_F(SerialPty, HangUpEndsBlockedCallsAndClosingStillWorks) {
  auto read = Async([&] {
    std::uint8_t b[4];
    std::size_t got = 0;
    return port_->Read(b, sizeof b, got);
  });
  auto wait = Async([&] {
    std::uint32_t fired = 0;
    // With no data event in the mask, this wait has to notice the hang-up by itself.
    return port_->WaitEvent(kEvCts | kEvDsr, kForever, fired);  // lines only
  });
  CancelOnExit cancel(port_);
  EXPECT_FALSE(Done(read, 30ms) || Done(wait));
  pty_.CloseMaster();
  ASSERT_TRUE(Done(read, 5s));
  ASSERT_TRUE(Done(wait, 5s));
  EXPECT_EQ(read.get(), SerialIo::kGone);
  EXPECT_EQ(wait.get(), SerialIo::kGone);
  EXPECT_FALSE(port_->SetTimeouts({0, 0, 100, 0, 0})) << "a port gone takes no time-outs";
  // Closes the port here, while its other end is gone, rather than in the fixture's teardown.
  port_.reset();
}

}  // namespace
}  // namespace qbx::plat
