// The Windows read and write time-out rules shared by every kind of COM port,
// run against a scripted line whose bytes arrive at set clock times. The line
// moves the manual clock itself while the engine waits, so each case is exact
// and takes no real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "serial_timeouts.h"

namespace qbx::plat::serial {
namespace {

// Not zero, so a duration used in place of an absolute deadline gives a wrong time instead of
// passing by chance.
constexpr Millis kStart = 1000;

// Entries must be in time order, because delivery stops at the first one still to come.
struct Arrival {
  Millis at;  // after the start
  std::size_t bytes;
};

// Bytes that arrive at scripted times; waiting moves the clock to the next
// arrival or the deadline, whichever is first.
class ScriptedLine final : public ReadSource {
 public:
  ScriptedLine(ManualClock& clock, std::vector<Arrival> arrivals)
      : clock_(clock), arrivals_(std::move(arrivals)) {}

  // Never blocks: with nothing buffered it still returns kOk and sets got to 0. The fixed fill
  // value lets the test count the bytes written.
  SerialIo Take(std::uint8_t* buffer, std::size_t n, std::size_t& got) override {
    Deliver();
    got = std::min(n, buffered_);
    std::fill_n(buffer, got, std::uint8_t{0x5A});
    buffered_ -= got;
    return SerialIo::kOk;
  }

  WaitOutcome AwaitData(Millis deadline) override {
    Deliver();
    // Buffered bytes win even when the deadline has already passed.
    if (buffered_ > 0) return WaitOutcome::kReady;
    if (next_ == arrivals_.size()) {
      if (deadline == kForever) {
        // Remembered so the test can tell an endless wait from an ordinary error.
        blockedForever_ = true;
        return WaitOutcome::kError;  // ends the read: nothing would ever wake it
      }
      MoveTo(deadline);
      return WaitOutcome::kTimeout;
    }
    const Millis arrival = kStart + arrivals_[next_].at;
    // On a tie the deadline is reported, but a Take made afterwards would still find the bytes
    // that arrived at that moment.
    if (deadline != kForever && deadline <= arrival) {
      MoveTo(deadline);
      return WaitOutcome::kTimeout;
    }
    MoveTo(arrival);
    return WaitOutcome::kReady;
  }

  bool BlockedForever() const { return blockedForever_; }

 private:
  void Deliver() {
    while (next_ < arrivals_.size() && kStart + arrivals_[next_].at <= clock_.Now()) {
      buffered_ += arrivals_[next_++].bytes;
    }
  }
  // Never moves the clock back, so a deadline already past leaves it where it is.
  void MoveTo(Millis t) {
    if (t > clock_.Now()) clock_.Advance(t - clock_.Now());
  }

  ManualClock& clock_;
  std::vector<Arrival> arrivals_;
  // Arrivals before this index are already in buffered_ or taken from it.
  std::size_t next_ = 0;
  std::size_t buffered_ = 0;
  bool blockedForever_ = false;
};

// One read and its exact outcome. A result of kTimeout can still come with bytes in got.
struct ReadCase {
  std::string name;
  CommTimeouts timeouts;
  std::size_t asked;
  std::vector<Arrival> arrivals;
  SerialIo result;
  std::size_t got;
  Millis returnsAt;  // after the start
};

TEST(SerialReadTimeouts, FollowWindowsRules) {
  const std::uint32_t kMax = kMaxDword;
  // In "the total wins", 3 bytes asked give 3 x 10 + 250 = 280 ms. The byte at 270 would let the
  // interval run to 370, so the read ends at 280 with 2 bytes. In "a gap longer", the last byte
  // before the gap comes at 25 and the 20 ms interval ends at 45, well before the total of 180.
  const std::vector<ReadCase> cases = {
      {"total = per byte x asked + constant, nothing comes",
       {0, 10, 100, 0, 0},
       5,
       {},
       SerialIo::kTimeout,
       0,
       150},
      {"all bytes before the total ends",
       {0, 10, 100, 0, 0},
       5,
       {{20, 2}, {140, 3}},
       SerialIo::kOk,
       5,
       140},
      {"partial bytes are kept at the total",
       {0, 10, 100, 0, 0},
       5,
       {{20, 3}, {151, 2}},
       SerialIo::kTimeout,
       3,
       150},
      {"no time-outs: waits as long as it takes",
       {0, 0, 0, 0, 0},
       4,
       {{5000, 1}, {9000, 3}},
       SerialIo::kOk,
       4,
       9000},
      {"interval starts with the first byte",
       {10, 0, 0, 0, 0},
       4,
       {{300, 1}, {305, 1}},
       SerialIo::kTimeout,
       2,
       315},
      {"a gap longer than the interval ends it",
       {20, 0, 100, 0, 0},
       4,
       {{10, 1}, {25, 1}, {60, 2}},
       SerialIo::kTimeout,
       2,
       45},
      {"the total wins over a later interval end",
       {100, 10, 250, 0, 0},
       3,
       {{200, 1}, {270, 1}},
       SerialIo::kTimeout,
       2,
       280},
      {"header read, one byte then silence",
       {100, 10, 250, 0, 0},
       3,
       {{0, 1}},
       SerialIo::kTimeout,
       1,
       100},
      {"kMaxDword interval: at once with what is there",
       {kMax, 0, 0, 0, 0},
       8,
       {{0, 2}, {1, 6}},
       SerialIo::kTimeout,
       2,
       0},
      {"kMaxDword interval: at once with nothing",
       {kMax, 0, 0, 0, 0},
       8,
       {{1, 8}},
       SerialIo::kTimeout,
       0,
       0},
      {"first byte mode: returns with the first arrival",
       {kMax, kMax, 200, 0, 0},
       8,
       {{50, 1}, {51, 7}},
       SerialIo::kTimeout,
       1,
       50},
      {"first byte mode: empty after the constant",
       {kMax, kMax, 200, 0, 0},
       8,
       {{201, 1}},
       SerialIo::kTimeout,
       0,
       200},
      {"first byte mode: what is there, at once",
       {kMax, kMax, 200, 0, 0},
       8,
       {{0, 3}},
       SerialIo::kTimeout,
       3,
       0},
      {"everything already there", {0, 10, 100, 0, 0}, 3, {{0, 3}}, SerialIo::kOk, 3, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(kStart);
    ScopedClock scoped(clock);
    ScriptedLine line(clock, c.arrivals);
    // The four spare bytes stay zero unless the engine writes past the count asked for, which the
    // count of 0x5A below would show.
    std::vector<std::uint8_t> buffer(c.asked + 4, 0);
    std::size_t got = 99;
    const SerialIo r = ReadWithTimeouts(line, c.timeouts, buffer.data(), c.asked, got);
    EXPECT_FALSE(line.BlockedForever());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(got, c.got);
    // Equality is possible because only the line moves this clock, straight to an arrival or a
    // deadline.
    EXPECT_EQ(clock.Now() - kStart, c.returnsAt);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(c.got))
        << "bytes copied beyond the count";
  }
}

// A line that takes bytes only while CTS is on and sends them out of its queue
// one per millisecond.
class ScriptedSink final : public WriteSink {
 public:
  // ctsOnAt is given relative to the start and kept as absolute clock time.
  ScriptedSink(ManualClock& clock, Millis ctsOnAt, std::size_t queueSize)
      : clock_(clock), ctsOnAt_(kStart + ctsOnAt), queueSize_(queueSize) {}

  // Drains first, so the free room is that of the current moment. While CTS is off it takes
  // nothing yet returns kOk, so the caller must look at taken. The data itself is ignored; only
  // counts matter here.
  SerialIo Push(const std::uint8_t*, std::size_t n, std::size_t& taken) override {
    Drain();
    taken = clock_.Now() >= ctsOnAt_ ? std::min(n, queueSize_ - queued_) : 0;
    queued_ += taken;
    return SerialIo::kOk;
  }
  std::size_t Unsent() override {
    Drain();
    return queued_;
  }
  // Does not drain first: it drops what was queued at the last Push or Unsent.
  void DropUnsent() override {
    dropped_ += queued_;
    queued_ = 0;
  }
  // Moves one millisecond at a time and reports kReady even if nothing was sent, so the caller has
  // to check its own progress after each step.
  WaitOutcome AwaitProgress(Millis deadline) override {
    if (deadline != kForever && clock_.Now() >= deadline) return WaitOutcome::kTimeout;
    clock_.Advance(1);
    return WaitOutcome::kReady;
  }
  std::size_t Dropped() const { return dropped_; }

 private:
  void Drain() {
    const Millis now = clock_.Now();
    if (now < ctsOnAt_) {
      // Time spent with CTS off is skipped, so it cannot count as sending time later.
      last_ = now;
      return;
    }
    // One byte per millisecond since the last drain or since CTS came on, whichever is later, and
    // no more than is queued. An empty queue still moves last_ on, so idle time is not credited to
    // later bytes.
    const std::size_t sent =
        std::min<std::size_t>(queued_, static_cast<std::size_t>(now - std::max(last_, ctsOnAt_)));
    queued_ -= sent;
    last_ = now;
  }

  ManualClock& clock_;
  Millis ctsOnAt_;
  std::size_t queueSize_;
  std::size_t queued_ = 0;
  std::size_t dropped_ = 0;
  Millis last_ = kStart;
};

// One write and its exact outcome, with times relative to the start. Here put counts bytes that
// left the queue, not bytes the line merely accepted.
struct WriteCase {
  std::string name;
  CommTimeouts timeouts;
  std::size_t bytes;
  Millis ctsOnAt;
  SerialIo result;
  std::size_t put;
  Millis returnsAt;
  std::size_t dropped;  // taken by the line but not sent when time ran out
};

TEST(SerialWriteTimeouts, CountOnlyBytesThatLeft) {
  // The limit is 5 x 10 + 10 = 60 ms. With CTS on at 57, all 5 bytes are queued then, 3 leave by
  // 60 and 2 are dropped. With CTS on at 30, the write returns at 35, when the last byte has left,
  // not at 30 when the queue took them.
  const std::vector<WriteCase> cases = {
      {"CTS never comes: nothing went", {0, 0, 0, 10, 10}, 5, 100000, SerialIo::kTimeout, 0, 60, 0},
      {"CTS comes in time", {0, 0, 0, 10, 10}, 5, 30, SerialIo::kOk, 5, 35, 0},
      {"CTS too late: the bytes still queued are dropped",
       {0, 0, 0, 10, 10},
       5,
       57,
       SerialIo::kTimeout,
       3,
       60,
       2},
      {"no write time-outs: waits for CTS", {0, 0, 0, 0, 0}, 5, 9000, SerialIo::kOk, 5, 9005, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(kStart);
    ScopedClock scoped(clock);
    // A queue of 64 holds the 5 bytes of a case at once, so only CTS and the sending rate decide
    // the times.
    ScriptedSink sink(clock, c.ctsOnAt, 64);
    const std::vector<std::uint8_t> data(c.bytes, 0x11);
    std::size_t put = 99;
    EXPECT_EQ(WriteWithTimeouts(sink, c.timeouts, data.data(), data.size(), put), c.result);
    EXPECT_EQ(put, c.put);
    EXPECT_EQ(clock.Now() - kStart, c.returnsAt);
    // Checked apart from put, since a short count alone would not show that the unsent bytes were
    // removed from the queue.
    EXPECT_EQ(sink.Dropped(), c.dropped);
  }
}

}  // namespace
}  // namespace qbx::plat::serial
