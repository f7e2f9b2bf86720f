#include "qbx/serial/dsr_dtr_transport.h"

#include <algorithm>
#include <cstring>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/command_codes.h"
#include "qbx/driver/core_log.h"
#include "qbx/driver/transaction.h"

namespace qbx::serial {

namespace drv = qbx::driver;

DsrDtrTransport::DsrDtrTransport(const drv::TransportConfig& config) : SerialTransport(config) {}

DsrDtrTransport::~DsrDtrTransport() {
  Shutdown();
}

plat::SerialSettings DsrDtrTransport::LineSettings() const {
  plat::SerialSettings s;
  s.baud = kHostBaudTable[Settings().hostBaudIndex];
  // Output waits for CTS; DTR and RTS are the handshake's own, both off.
  s.flow = plat::SerialFlow::kCtsOutManualLines;
  s.dtr = false;
  s.rts = false;
  return s;
}

plat::CommTimeouts DsrDtrTransport::PortTimeouts() const {
  return kDsrDtrTimeouts;
}

drv::DriverStatus DsrDtrTransport::StartThreads() {
  handshake_ = std::thread([this] { HandshakeMain(); });
  handshakeStarted_.Wait();
  return drv::kSuccess;
}

void DsrDtrTransport::StopThreads() {
  sendLock_.Abort();
  sent_.Set();
  JoinOrRelease(handshake_);
}

void DsrDtrTransport::AfterClose() {
  plat::Delay(kAfterClose);
}

void DsrDtrTransport::HandshakeMain() {
  const auto port = Port();
  handshakeStarted_.Set();
  while (!StopAsked()) {
    if (!AwaitTurn(*port)) return;
    if (!sendLock_.Lock()) return;
    if (StopAsked()) {
      sendLock_.Unlock();
      return;
    }
    plat::ModemLines lines;
    port->GetModemLines(lines);
    bool decode = false;
    // A PC frame waiting for CTS goes first; the adapter keeps DSR up meanwhile.
    if (!pending_.load() && lines.dsr) {
      const TurnEnd end = ReceiveTurn(*port);
      decode = end == TurnEnd::kFrame;
      if (end == TurnEnd::kNothing) receiveHeldUntil_ = plat::Now() + kFruitlessTurnPause;
    } else if (pending_.load() && lines.cts) {
      SendTurn(*port);
    }
    sendLock_.Unlock();
    // Decoded once the turn is over: a callback may send at once.
    if (decode && !Deliver(received_)) return;
  }
}

bool DsrDtrTransport::AwaitTurn(plat::SerialPort& port) {
  for (;;) {
    if (StopAsked()) return false;
    // Levels first: a frame queued while CTS is already on raises no event.
    plat::ModemLines lines;
    const bool seen = port.GetModemLines(lines);
    const bool pending = pending_.load();
    const plat::Millis held = receiveHeldUntil_ - plat::Now();
    if (seen && pending && lines.cts) return true;
    if (seen && !pending && lines.dsr && held <= 0) return true;
    if (Settings().poll) {
      // This port polls its lines instead of waiting for their events.
      if (Pause(1)) return false;
      continue;
    }
    const plat::Millis slice = held > 0 ? std::min(held, kLineEventSlice) : kLineEventSlice;
    std::uint32_t fired = 0;
    const plat::SerialIo waited = port.WaitEvent(plat::kEvCts | plat::kEvDsr, slice, fired);
    if (waited == plat::SerialIo::kCancelled) return false;
    if (!seen || waited == plat::SerialIo::kGone || waited == plat::SerialIo::kError) {
      if (Pause(100)) return false;
    }
  }
}

DsrDtrTransport::TurnEnd DsrDtrTransport::ReceiveTurn(plat::SerialPort& port) {
  port.Purge(true, false);
  received_.count = 0;
  port.SetRts(true);
  if (!AwaitFirstByte(port)) {
    port.SetRts(false);
    return TurnEnd::kNothing;
  }
  PortSource source(port, StopFlag());
  const TurnFrame got = ReadTurnFrame(source, received_);
  switch (got) {
    case TurnFrame::kStopped:
    case TurnFrame::kNoHeader:
      port.SetRts(false);
      return TurnEnd::kNothing;
    case TurnFrame::kRefused: {
      counters_.framesDropped.fetch_add(1);
      // The adapter finishes its frame (DSR off) before it listens for the
      // answer; an adapter that never does gets none.
      const bool finished = AwaitLineOff(port, false);
      if (finished) {
        Reply(port, kReplyRefused);
        AwaitLineOff(port, true);
      }
      port.SetRts(false);
      return finished ? TurnEnd::kRefused : TurnEnd::kNothing;
    }
    case TurnFrame::kBad:
      counters_.framesDropped.fetch_add(1);
      port.SetRts(false);
      Reply(port, kReplyRefused);
      AwaitLineOff(port, true);
      return TurnEnd::kRefused;
    case TurnFrame::kGood:
      port.SetRts(false);
      Reply(port, kReplyAccepted);
      AwaitLineOff(port, true);
      return TurnEnd::kFrame;
  }
  return TurnEnd::kNothing;
}

void DsrDtrTransport::SendTurn(plat::SerialPort& port) {
  port.Purge(true, false);
  std::size_t put = 0;
  port.Write(slot_.frame, slot_.count, put);
  port.SetDtr(false);
  pending_.store(false);
  if (put != slot_.count) {
    if (!StopAsked()) {
      counters_.partialWrites.fetch_add(1);
      drv::LogNote("COM%d: %zu of %u bytes of a frame went out before the write time-out",
                   Settings().comNumber, put, static_cast<unsigned>(slot_.count));
    }
    return;
  }
  counters_.framesWritten.fetch_add(1);
  std::uint8_t reply = 0;
  std::size_t got = 0;
  port.Read(&reply, 1, got);
  if (got == 0) return;
  // Any byte tells the frame arrived; the command's own acknowledgement comes
  // later as a frame of the adapter.
  if (reply == kReplyAccepted) {
    counters_.acceptedByAdapter.fetch_add(1);
  } else {
    counters_.otherReplies.fetch_add(1);
  }
  sent_.Set();
}

bool DsrDtrTransport::AwaitFirstByte(plat::SerialPort& port) {
  // As long as the header read would wait for it, in slices: a sender or a
  // reset wanting the line is not kept out by a frame that does not come (the
  // adapter restarting, or at another rate).
  const plat::CommTimeouts t = PortTimeouts();
  const plat::Millis deadline = plat::DeadlineAfter(
      static_cast<plat::Millis>(t.readTotalConstant + 3 * t.readTotalMultiplier));
  for (;;) {
    std::uint32_t fired = 0;
    const plat::Millis left = plat::Remaining(deadline);
    const plat::SerialIo waited = port.WaitEvent(
        plat::kEvRxChar, std::min(std::max<plat::Millis>(left, 0), kFirstByteSlice), fired);
    if ((fired & plat::kEvRxChar) != 0) return true;
    if (waited == plat::SerialIo::kCancelled || waited == plat::SerialIo::kGone ||
        waited == plat::SerialIo::kError || StopAsked()) {
      return false;
    }
    if (plat::Remaining(deadline) <= 0 || sendLock_.Wanted()) return false;
  }
}

bool DsrDtrTransport::AwaitLineOff(plat::SerialPort& port, bool cts) {
  const plat::Millis deadline = plat::DeadlineAfter(kLineDropWait);
  for (;;) {
    plat::ModemLines lines;
    if (!port.GetModemLines(lines)) return false;
    if (!(cts ? lines.cts : lines.dsr)) return true;
    const plat::Millis left = plat::Remaining(deadline);
    if (left <= 0 || StopAsked()) break;
    std::uint32_t fired = 0;
    const plat::SerialIo waited = port.WaitEvent(cts ? plat::kEvCts : plat::kEvDsr, left, fired);
    if (waited == plat::SerialIo::kCancelled || waited == plat::SerialIo::kGone ||
        waited == plat::SerialIo::kError) {
      break;
    }
  }
  counters_.lineWaitsTimedOut.fetch_add(1);
  return false;
}

void DsrDtrTransport::Reply(plat::SerialPort& port, std::uint8_t reply) {
  std::size_t put = 0;
  port.Write(&reply, 1, put);
  if (put == 1) {
    counters_.repliesSent.fetch_add(1);
    if (reply == kReplyRefused) counters_.refusalsSent.fetch_add(1);
  }
}

drv::DriverStatus DsrDtrTransport::Send(const drv::FrameRecord& frame) {
  if (frame.count == 0 || frame.count > drv::kFrameAreaSize) return drv::kBadLength;
  // The frame before goes out first if the adapter takes it in time; one it
  // did not take by then is withdrawn, and this frame asks again with a DTR
  // request of its own: an adapter that missed one request (busy, restarting)
  // must not leave the link refusing every later frame.
  const ClockGate::Taken taken =
      sendLock_.LockWithinOrUnready(kDsrDtrSendWait, [this] { return !pending_.load(); });
  if (taken == ClockGate::Taken::kNo) return drv::kNoAnswer;
  const auto port = Port();
  if (!port || StopAsked()) {
    sendLock_.Unlock();
    return drv::kNoAnswer;
  }
  if (pending_.load()) WithdrawPending();
  const std::uint64_t mine = ++slotFrame_;
  sent_.Reset();
  slot_.count = frame.count;
  std::memcpy(slot_.headerReserved, frame.headerReserved, sizeof slot_.headerReserved);
  slot_.record = frame.record;
  std::memcpy(slot_.frame, frame.frame, frame.count);
  // The request: DTR off and on again, with RTS off (the PC is not reading).
  port->SetRts(false);
  port->SetDtr(false);
  pending_.store(true);
  port->SetDtr(true);
  sendLock_.Unlock();
  if (frame.count > kSentWaitThreshold) {
    sent_.Wait(frame.count / 10);
    // Withdrawn meanwhile by a later frame or a reset: it never went.
    if (withdrawnFrame_.load() == mine) return drv::kNoAnswer;
  }
  return drv::kSuccess;
}

void DsrDtrTransport::WithdrawPending() {
  pending_.store(false);
  counters_.framesWithdrawn.fetch_add(1);
  withdrawnFrame_.store(slotFrame_);
  // A sender still waiting for that frame learns at once.
  sent_.Set();
}

drv::DriverStatus DsrDtrTransport::SetHostBaud(std::uint8_t index) {
  if (index > kMaxHostBaudIndex) return drv::kBadBaudArguments;
  if (!sendLock_.LockWithin(kDsrDtrSendWait)) return drv::kNoAnswer;
  const auto port = Port();
  const bool changed = port && port->SetBaud(kHostBaudTable[index]);
  sendLock_.Unlock();
  return changed ? drv::kSuccess : drv::kWaitFailed;
}

drv::DriverStatus DsrDtrTransport::HardwareReset(std::uint8_t mode) {
  if (!sendLock_.LockWithin(kDsrDtrSendWait)) return drv::kNoAnswer;
  if (const auto port = Port()) {
    port->SetDtr(mode == 0);
    port->SetBreak(true);
    Pause(kBreakLength);
    port->SetBreak(false);
    Pause(kAfterBreak);
    port->SetDtr(false);
    if (pending_.load()) WithdrawPending();
    Pause(kResetSettle);
  }
  sendLock_.Unlock();
  return drv::kSuccess;
}

drv::DriverStatus DsrDtrTransport::ResetAdapter(drv::LinkState& state, std::uint8_t mode) {
  if (mode == 4 || mode == 5) {
    drv::FrameRecord frame{};
    drv::BeginCommand(frame, drv::kCommandFrame, static_cast<std::uint8_t>(drv::kCodeReset + mode));
    drv::FinishCommand(frame);
    return drv::SendAdapterCommand(state, &state.Ack(drv::FlagPair::kResetMode45), frame);
  }
  const drv::DriverStatus reset = HardwareReset(mode);
  plat::Delay(kAfterHardwareReset);
  return reset;
}

}  // namespace qbx::serial
