#pragma once
// The Windows read and write time-out rules, once for every kind of port: a
// backend only says how to take bytes that are there and how to wait for more,
// so a virtual port and a tty time out alike.
#include <cstddef>
#include <cstdint>

#include "qbx/platform/clock.h"
#include "qbx/platform/serial.h"

namespace qbx::plat::serial {

enum class WaitOutcome {
  kReady,      // something may have changed: look again
  kTimeout,    // the deadline passed
  kCancelled,  // the port was cancelled
  kError,
};

// Received bytes, as a backend holds them.
class ReadSource {
 public:
  // Copies up to n bytes that are already there; never blocks. got 0 with kOk
  // means nothing is there yet. kGone/kError only when nothing is left to give.
  virtual SerialIo Take(std::uint8_t* buffer, std::size_t n, std::size_t& got) = 0;
  // Blocks until bytes may be there, the deadline (platform clock, kForever:
  // none) passes, or the port is cancelled.
  virtual WaitOutcome AwaitData(Millis deadline) = 0;

 protected:
  ~ReadSource() = default;
};

// Bytes on their way out.
class WriteSink {
 public:
  // Hands the line as many bytes as flow control lets through now.
  virtual SerialIo Push(const std::uint8_t* data, std::size_t n, std::size_t& taken) = 0;
  // Bytes taken that are not on the line yet (a driver's output queue).
  virtual std::size_t Unsent() = 0;
  // Throws away the bytes not on the line yet.
  virtual void DropUnsent() = 0;
  // Blocks until more may be taken or sent, the deadline passes, or the port
  // is cancelled.
  virtual WaitOutcome AwaitProgress(Millis deadline) = 0;

 protected:
  ~WriteSink() = default;
};

// How a read of n bytes is timed.
struct ReadPlan {
  enum class Mode {
    kImmediate,  // return with what is there
    kFirstByte,  // return with what is there, or with the first bytes to come
    kTimed,      // total and interval time-outs
  };
  Mode mode = Mode::kTimed;
  Millis total = kForever;     // from the call; kForever: none
  Millis interval = kForever;  // between bytes after the first; kForever: none
};

ReadPlan PlanRead(const CommTimeouts& timeouts, std::size_t n);
// A write's whole budget for n bytes; kForever: none.
Millis WriteBudget(const CommTimeouts& timeouts, std::size_t n);

SerialIo ReadWithTimeouts(ReadSource& source, const CommTimeouts& timeouts, std::uint8_t* buffer,
                          std::size_t n, std::size_t& got);
SerialIo WriteWithTimeouts(WriteSink& sink, const CommTimeouts& timeouts, const std::uint8_t* data,
                           std::size_t n, std::size_t& put);

}  // namespace qbx::plat::serial
