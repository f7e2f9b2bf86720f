#include <utility>

#include "serial_adapter_impl.h"

// The DSR/DTR turn taking: one move at a time, by the state the adapter is in.
namespace qbx::sim {

namespace plat = qbx::plat;
using serial_detail::EarlierOf;
using serial_detail::kAccepted;
using serial_detail::kRefused;

void SerialAdapter::Impl::BackFromReceive() {
  recv_.clear();
  withdrawAt_ = plat::kForever;
  if (fromOffer_) {
    state_ = TurnState::kOffer;  // DSR stayed on
    rtsRise_ = false;
  } else {
    state_ = TurnState::kIdle;
  }
}

void SerialAdapter::Impl::StartReceive(bool fromOffer) {
  dtrRequest_ = false;
  fromOffer_ = fromOffer;
  recv_.clear();
  receiveStart_ = plat::Now();
  withdrawAt_ = cable_->PcLines().dtr ? plat::kForever : receiveStart_ + options_.withdrawGrace;
  cable_->SetCts(true);
  state_ = TurnState::kReceive;
}

void SerialAdapter::Impl::FinishReceive(std::uint8_t reply,
                                        const std::vector<std::uint8_t>* frame) {
  // CTS first: the PC must not start its next send turn before this one ends.
  cable_->SetCts(false);
  const std::uint8_t byte[1] = {reply};
  PaceOut(1);
  cable_->Write(byte, 1);
  if (reply != kAccepted) Count(&SerialAdapterStats::pcFramesRefused);
  BackFromReceive();
  if (frame) ToEngine(*frame);
}

// One move of the DSR/DTR machine; true when it moved.
bool SerialAdapter::Impl::StepDsrDtr() {
  const plat::Millis now = plat::Now();
  switch (state_) {
    case TurnState::kIdle:
      return StepIdle();
    case TurnState::kReceive:
      return StepReceive(now);
    case TurnState::kOffer:
      return StepOffer();
    case TurnState::kAwaitReply:
      return StepAwaitReply(now);
    case TurnState::kResetting:
      return false;
  }
  return false;
}

bool SerialAdapter::Impl::Reached(plat::Millis now, plat::Millis due) {
  if (now >= due) return true;
  deadline_ = EarlierOf(deadline_, due);
  return false;
}

// The PC's request is taken first; else a frame of the adapter's is offered
// while the PC does not hold DTR.
bool SerialAdapter::Impl::StepIdle() {
  if (dtrRequest_) {
    StartReceive(false);
    return true;
  }
  if (!OutboxEmpty() && !cable_->PcLines().dtr) {
    rtsRise_ = false;
    cable_->SetDsr(true);
    state_ = TurnState::kOffer;
    return true;
  }
  return false;
}

bool SerialAdapter::Impl::StepReceive(plat::Millis now) {
  if (FinishByLength()) return true;
  if (recv_.empty()) return AwaitFirstByte(now);
  if (!Reached(now, lastByteAt_ + options_.recvInterByte)) return false;
  FinishReceive(kRefused, nullptr);  // cut short
  return true;
}

// The PC's write ends when its bytes are buffered: the turn ends by the
// frame's length, once enough of it is in to tell.
bool SerialAdapter::Impl::FinishByLength() {
  if (recv_.size() < 3) return false;
  const std::size_t size = PcFrameWireSize(Framing::kSerial, recv_);
  if (size == 0) {
    FinishReceive(kRefused, nullptr);
    return true;
  }
  if (recv_.size() < size) return false;
  std::vector<std::uint8_t> frame(recv_.begin(), recv_.begin() + static_cast<std::ptrdiff_t>(size));
  if (DecodePcFrame(Framing::kSerial, frame)) {
    FinishReceive(kAccepted, &frame);
  } else {
    FinishReceive(kRefused, nullptr);
  }
  return true;
}

bool SerialAdapter::Impl::AwaitFirstByte(plat::Millis now) {
  if (!Reached(now, EarlierOf(withdrawAt_, receiveStart_ + options_.recvFirstByte))) return false;
  // The PC withdrew its request, or never wrote: no reply.
  cable_->SetCts(false);
  Count(&SerialAdapterStats::withdrawals);
  BackFromReceive();
  return true;
}

// The PC's request goes before the offered frame; the frame goes out on the
// PC's RTS, and then the adapter waits for the PC's one-byte answer.
bool SerialAdapter::Impl::StepOffer() {
  if (dtrRequest_) {
    StartReceive(true);
    return true;
  }
  const auto wire = OutboxFront();
  if (!wire) {
    cable_->SetDsr(false);
    state_ = TurnState::kIdle;
    return true;
  }
  if (!rtsRise_) return false;
  rtsRise_ = false;
  cable_->SetCts(true);
  PaceOut(wire->size());
  cable_->Write(wire->data(), wire->size());
  cable_->SetDsr(false);
  Count(&SerialAdapterStats::framesOffered);
  replyDeadline_ = plat::Now() + options_.replyWait;
  state_ = TurnState::kAwaitReply;
  return true;
}

// The answer itself comes in as bytes (OnReply); here only its absence.
bool SerialAdapter::Impl::StepAwaitReply(plat::Millis now) {
  if (!Reached(now, replyDeadline_)) return false;
  cable_->SetCts(false);
  Count(&SerialAdapterStats::repliesMissing);
  OfferFailed();
  state_ = TurnState::kIdle;
  return true;
}

void SerialAdapter::Impl::OnReply(std::uint8_t reply) {
  cable_->SetCts(false);
  state_ = TurnState::kIdle;
  if (reply == kAccepted) {
    Count(&SerialAdapterStats::repliesAccepted);
    attempts_ = 0;
    if (auto wire = OutboxFront()) {
      PopOutbox();
      AfterSent(*wire);
    }
    return;
  }
  Count(&SerialAdapterStats::repliesRefused);
  OfferFailed();
}

// A frame the PC refused or did not answer is offered again, a few times.
void SerialAdapter::Impl::OfferFailed() {
  if (++attempts_ < options_.offerAttempts) return;
  attempts_ = 0;
  PopOutbox();
  Count(&SerialAdapterStats::framesAbandoned);
}

}  // namespace qbx::sim
