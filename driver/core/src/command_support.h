#pragma once
// Pieces every export family uses: building a command in a frame of the calling
// thread, running it, and the query pattern (an acknowledged command, then a
// wait for the answer the decoder stores).
#include <cstdint>
#include <memory>
#include <mutex>

#include "qbx/driver/ack_flags.h"
#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link_state.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/status.h"
#include "qbx/driver/transaction.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/clock.h"

namespace qbx::driver::detail {

// A command frame of the calling thread: commands of several threads never
// share one.
struct Command {
  FrameRecord frame{};
  Command(std::uint8_t type, std::uint8_t code, void* record = nullptr) {
    BeginCommand(frame, type, code, record);
  }
  Command& Byte(std::uint8_t v) {
    ok = ok && AppendByte(frame, v);
    return *this;
  }
  Command& U16(std::uint16_t v) {
    ok = ok && AppendU16(frame, v);
    return *this;
  }
  Command& U32(std::uint32_t v) {
    ok = ok && AppendU32(frame, v);
    return *this;
  }
  Command& U32Be(std::uint32_t v) {
    std::uint8_t b[4];
    plat::PutBe32(b, v);
    return Bytes(b, sizeof b);
  }
  Command& Bytes(const void* p, std::size_t n) {
    ok = ok && AppendBytes(frame, p, n);
    return *this;
  }
  // Completes the frame (once; later calls answer the same); false when
  // anything did not fit.
  bool Finish() {
    if (!finished) finished = ok && FinishCommand(frame);
    return finished;
  }

  bool ok = true;
  bool finished = false;
};

// Finishes and runs an acknowledged command with its code's flag pair.
inline DriverStatus Run(LinkState& state, Command& command, FlagPair pair) {
  if (!command.Finish()) return kBadLength;
  return SendAdapterCommand(state, &state.Ack(pair), command.frame);
}

// Finishes and hands over a command that waits for no acknowledgement.
inline DriverStatus RunUnacknowledged(LinkState& state, Command& command) {
  if (!command.Finish()) return kBadLength;
  return state.transport->SendOnly(command.frame);
}

// Clears an answer's area (under the answer lock), its received flag and its
// event before the command goes out: the answer may come before the ACK.
template <typename Clear>
void PrepareAnswer(LinkState& state, AnswerKind kind, Clear&& clear) {
  {
    std::lock_guard<std::mutex> lock(state.objects->answerMutex);
    clear();
    state.AnswerReceived(kind).store(0);
  }
  state.AnswerEvent(kind).Reset();
}
inline void PrepareAnswer(LinkState& state, AnswerKind kind) {
  PrepareAnswer(state, kind, [] {});
}

// Waits up to `timeout` for the answer of `kind`; true when it came.
inline bool AwaitAnswer(LinkState& state, AnswerKind kind, plat::Millis timeout) {
  if (state.AnswerReceived(kind).load() != 0) return true;
  state.AnswerEvent(kind).Wait(timeout);
  return state.AnswerReceived(kind).load() != 0;
}

// Copies an answer out under the answer lock.
template <typename Copy>
void TakeAnswer(LinkState& state, Copy&& copy) {
  std::lock_guard<std::mutex> lock(state.objects->answerMutex);
  copy();
}

}  // namespace qbx::driver::detail
