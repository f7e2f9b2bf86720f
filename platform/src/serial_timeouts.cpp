/*
 * Works out how long a serial read or write may take, then runs it against a ReadSource or
 * WriteSink. Both loops first move what they can, then test for completion, then the deadline, and
 * only then block, so bytes already there count however short the budget is. The total deadline is
 * fixed once at the start, while a read's interval deadline moves with each arrival. The bytes
 * moved are reported through got or put on failure too.
 */
#include "serial_timeouts.h"

#include <algorithm>

namespace qbx::plat::serial {

namespace {

Millis Budget(std::uint32_t multiplier, std::uint32_t constant, std::size_t n) {
  // Two zeros mean no limit, not a limit of zero. Otherwise multiplier 2, constant 100 and 50
  // bytes give 200.
  if (multiplier == 0 && constant == 0) return kForever;
  // 64 bits hold kMaxDword * any buffer size we could be given.
  return static_cast<Millis>(multiplier) * static_cast<Millis>(n) + static_cast<Millis>(constant);
}

Millis EarlierOf(Millis a, Millis b) {
  // kForever is handled by name, so the result doesn't depend on how its value compares with real
  // deadlines.
  if (a == kForever) return b;
  if (b == kForever) return a;
  return std::min(a, b);
}

bool Passed(Millis deadline) {
  return deadline != kForever && Now() >= deadline;
}

SerialIo Finish(std::size_t got, std::size_t n) {
  return got == n ? SerialIo::kOk : SerialIo::kTimeout;
}

}  // namespace

ReadPlan PlanRead(const CommTimeouts& t, std::size_t n) {
  ReadPlan plan;
  if (t.readInterval == kMaxDword) {
    if (t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
      plan.mode = ReadPlan::Mode::kImmediate;
      return plan;
    }
    if (t.readTotalMultiplier == kMaxDword && t.readTotalConstant != 0 &&
        t.readTotalConstant != kMaxDword) {
      plan.mode = ReadPlan::Mode::kFirstByte;
      plan.total = t.readTotalConstant;
      return plan;
    }
    // Any other use of kMaxDword as the interval: a gap that never ends.
  } else if (t.readInterval != 0) {
    // A zero interval skips this and leaves kForever, so only the total limits the read.
    plan.interval = t.readInterval;
  }
  plan.total = Budget(t.readTotalMultiplier, t.readTotalConstant, n);
  return plan;
}

Millis WriteBudget(const CommTimeouts& t, std::size_t n) {
  return Budget(t.writeTotalMultiplier, t.writeTotalConstant, n);
}

SerialIo ReadWithTimeouts(ReadSource& source, const CommTimeouts& timeouts, std::uint8_t* buffer,
                          std::size_t n, std::size_t& got) {
  got = 0;
  const ReadPlan plan = PlanRead(timeouts, n);
  const Millis totalDeadline = DeadlineAfter(plan.total);
  Millis lastByte = kForever;
  for (;;) {
    std::size_t k = 0;
    if (got < n) {
      const SerialIo r = source.Take(buffer + got, n - got, k);
      // Bytes already received win over the failure: got is below n here, so Finish gives kTimeout
      // and the caller keeps the partial data.
      if (r != SerialIo::kOk) return got > 0 ? Finish(got, n) : r;
    }
    if (k > 0) {
      got += k;
      lastByte = Now();
    }
    // A read of zero bytes ends here on the first pass, without touching the source.
    if (got == n) return SerialIo::kOk;
    if (plan.mode == ReadPlan::Mode::kImmediate) return SerialIo::kTimeout;
    if (plan.mode == ReadPlan::Mode::kFirstByte && got > 0) return SerialIo::kTimeout;

    Millis deadline = totalDeadline;
    // The gap is timed only once a byte has come. With the total ending at 1000, the last byte at
    // 300 and an interval of 50, the wait ends at 350.
    if (plan.interval != kForever && got > 0)
      deadline = EarlierOf(deadline, lastByte + plan.interval);
    if (Passed(deadline)) return SerialIo::kTimeout;
    switch (source.AwaitData(deadline)) {
      case WaitOutcome::kReady:
      case WaitOutcome::kTimeout:  // one more look: a byte may have come with the deadline
        break;
      case WaitOutcome::kCancelled:
        return SerialIo::kCancelled;
      case WaitOutcome::kError:
        return SerialIo::kError;
    }
  }
}

SerialIo WriteWithTimeouts(WriteSink& sink, const CommTimeouts& timeouts, const std::uint8_t* data,
                           std::size_t n, std::size_t& put) {
  put = 0;
  if (n == 0) return SerialIo::kOk;
  const Millis deadline = DeadlineAfter(WriteBudget(timeouts, n));
  std::size_t taken = 0;
  // Bytes still queued when the write ends never reach the line, as on
  // Windows, where a timed-out write is not finished later.
  auto stop = [&](SerialIo result) {
    // Must be read before DropUnsent empties the queue, or dropped bytes would count as sent. The
    // min keeps the subtraction from wrapping. With 100 taken and 30 unsent, put is 70.
    const std::size_t unsent = std::min(sink.Unsent(), taken);
    sink.DropUnsent();
    put = taken - unsent;
    return result;
  };
  for (;;) {
    if (taken < n) {
      std::size_t k = 0;
      const SerialIo r = sink.Push(data + taken, n - taken, k);
      // Added before the result is checked, so bytes taken by a failing Push still count.
      taken += k;
      if (r != SerialIo::kOk) return stop(r);
    }
    // Being taken is not enough: the write succeeds only when the output queue has drained too.
    if (taken == n && sink.Unsent() == 0) {
      put = n;
      return SerialIo::kOk;
    }
    if (Passed(deadline)) return stop(SerialIo::kTimeout);
    switch (sink.AwaitProgress(deadline)) {
      case WaitOutcome::kReady:
      case WaitOutcome::kTimeout:
        break;
      case WaitOutcome::kCancelled:
        return stop(SerialIo::kCancelled);
      case WaitOutcome::kError:
        return stop(SerialIo::kError);
    }
  }
}

}  // namespace qbx::plat::serial
