/*
 * Joins a link to a simulated adapter within one process. PC frames go from Send straight into the
 * engine, whose output returns through a callback to Deliver and is decoded into the attached link
 * state. Open and Close only switch that target. Deliver holds the mutex through the decode, so
 * Close waits out a frame in progress.
 */
#include "support/sim_transport.h"

#include <cstring>

#include "qbx/driver/decoder.h"
#include "qbx/driver/transaction.h"

namespace qbx::driver::testing {

std::shared_ptr<SimAdapter> SimAdapter::Make(sim::Framing framing, sim::AdapterConfig config,
                                             std::uint16_t portId) {
  std::shared_ptr<SimAdapter> adapter(new SimAdapter(framing, portId));
  // Captured raw, since a shared pointer held by the adapter's own engine would keep the adapter
  // alive forever.
  SimAdapter* raw = adapter.get();
  adapter->engine_ = std::make_unique<sim::AdapterEngine>(
      framing, [raw](std::vector<std::uint8_t> wire) { raw->Deliver(wire); }, std::move(config));
  adapter->engine_->Start();
  return adapter;
}

SimAdapter::SimAdapter(sim::Framing framing, std::uint16_t portId)
    : framing_(framing), portId_(portId) {}

// The engine's thread is joined before the rest of the adapter goes.
SimAdapter::~SimAdapter() {
  engine_.reset();
}

std::unique_ptr<AdapterTransport> SimAdapter::MakeTransport() {
  return std::make_unique<SimTransport>(shared_from_this());
}

int SimAdapter::Delivered() const {
  std::lock_guard<std::mutex> lock(deliverMutex_);
  return delivered_;
}

void SimAdapter::Attach(LinkState* state) {
  std::lock_guard<std::mutex> lock(deliverMutex_);
  target_ = state;
}

void SimAdapter::Deliver(const std::vector<std::uint8_t>& wire) {
  std::lock_guard<std::mutex> lock(deliverMutex_);
  // A real transport never assembles more than its frame area.
  if (!target_ || wire.empty() || wire.size() > kFrameAreaSize) return;
  FrameRecord frame{};
  std::memcpy(frame.frame, wire.data(), wire.size());
  frame.count = static_cast<std::uint16_t>(wire.size());
  // Delivered takes the same lock, so any frame it counts has been decoded completely.
  ++delivered_;
  DecodeMessage(*target_, frame);
}

SimTransport::~SimTransport() {
  // An explicit Close leaves state_ null, so a late destructor cannot detach a link that another
  // transport has since attached.
  if (state_) static_cast<void>(Close());  // nobody is left to hear its answer
}

DriverStatus SimTransport::Open(LinkState& state) {
  state_ = &state;
  adapter_->Attach(&state);
  return kSuccess;
}

DriverStatus SimTransport::Close() {
  adapter_->Attach(nullptr);
  state_ = nullptr;
  return kSuccess;
}

DriverStatus SimTransport::Send(const FrameRecord& frame) {
  // Refusing zero also keeps the USB count - 1 from wrapping; a count of 6 passes on 5 bytes over
  // USB and 6 over serial.
  if (frame.count == 0 || frame.count > kFrameAreaSize) return kBadLength;
  // Over USB the checksum byte the frame ends with stays behind.
  const std::size_t n = adapter_->framing_ == sim::Framing::kUsb ? frame.count - 1u : frame.count;
  adapter_->engine_->FromPc(std::vector<std::uint8_t>(frame.frame, frame.frame + n));
  return kSuccess;
}

DriverStatus SimTransport::SendOnly(const FrameRecord& frame) {
  return state_ ? SendAdapterCommand(*state_, nullptr, frame) : Send(frame);
}

PortMatch SimTransport::MatchPort(const AdapterTransport& open) const {
  const auto* other = dynamic_cast<const SimTransport*>(&open);
  // A transport of another type fails the cast and counts as another port; two adapters made with
  // the same port number match.
  return other && other->adapter_->portId_ == adapter_->portId_ ? PortMatch::kSame
                                                                : PortMatch::kOther;
}

bool SimTransport::FramesCarryChecksum() const {
  return adapter_->framing_ == sim::Framing::kSerial;
}

}  // namespace qbx::driver::testing
