/*
 * Plays the adapter's side of a link in memory. A frame the driver sends is recorded with the
 * clock's time and passed to the test's onSend, which may answer at once by delivering frames to
 * the decoder. Transport and test share one port, so the records stay readable after the link has
 * dropped its transport. Open stores the link's state in the port and Close clears it; frames
 * delivered outside that span are dropped. The port's mutex is released before onOpen or onSend
 * runs, because these may call back into the port.
 */
#include "support/scripted_transport.h"

#include <chrono>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/decoder.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "qbx/platform/byte_order.h"

namespace qbx::driver::testing {

// With one data byte the length field is 3 and the count 5; with a checksum they are 4 and 6. The
// checksum covers all bytes before it, so it is computed last.
FrameRecord AdapterFrame(std::uint8_t type, std::uint8_t code, const Bytes& data,
                         bool withChecksum) {
  FrameRecord frame{};
  const std::size_t n = data.size();
  const std::size_t length = n + (withChecksum ? 3 : 2);
  frame.frame[0] = type;
  plat::PutLe16(frame.frame + 1, static_cast<std::uint16_t>(length));
  frame.frame[3] = code;
  for (std::size_t i = 0; i < n; ++i) frame.frame[4 + i] = data[i];
  std::size_t count = n + 4;
  if (withChecksum) {
    frame.frame[count] = FrameChecksum(frame.frame, count);
    ++count;
  }
  frame.count = static_cast<std::uint16_t>(count);
  return frame;
}

Bytes FrameBytes(const FrameRecord& frame) {
  return Bytes(frame.frame, frame.frame + frame.count);
}

void ScriptedPort::Deliver(FrameRecord frame) {
  if (LinkState* state = state_.load()) DecodeMessage(*state, frame);
}

std::vector<Bytes> ScriptedPort::Sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::vector<plat::Millis> ScriptedPort::SendTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendTimes_;
}

std::size_t ScriptedPort::SendCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_.size();
}

bool ScriptedPort::AwaitSends(std::size_t n, int realTimeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting, so sends made before the call count too; false means
  // the time ran out.
  return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                           [&] { return sent_.size() >= n; });
}

int ScriptedPort::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int ScriptedPort::Closes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

DriverStatus ScriptedTransport::Open(LinkState& state) {
  {
    std::lock_guard<std::mutex> lock(port_->mutex_);
    ++port_->opens_;
    // A failed open is still counted, but it stores no state and doesn't run onOpen.
    if (port_->openResult != kSuccess) return port_->openResult;
    port_->state_ = &state;
  }
  if (port_->onOpen) port_->onOpen(*port_);
  return kSuccess;
}

DriverStatus ScriptedTransport::Close() {
  std::lock_guard<std::mutex> lock(port_->mutex_);
  ++port_->closes_;
  port_->state_ = nullptr;
  return kSuccess;
}

DriverStatus ScriptedTransport::Send(const FrameRecord& frame) {
  Bytes bytes = FrameBytes(frame);
  {
    std::lock_guard<std::mutex> lock(port_->mutex_);
    // A scripted failure leaves no trace: the frame is neither recorded nor shown to onSend.
    if (port_->sendResult != kSuccess) return port_->sendResult;
    port_->sent_.push_back(bytes);
    port_->sendTimes_.push_back(plat::Now());
  }
  port_->changed_.notify_all();
  if (port_->onSend) port_->onSend(*port_, bytes);
  return kSuccess;
}

DriverStatus ScriptedTransport::SendOnly(const FrameRecord& frame) {
  LinkState* state = port_->state_.load();
  // Without an open link there is no state to run a command on, so the frame goes directly to
  // Send.
  return state ? SendAdapterCommand(*state, nullptr, frame) : Send(frame);
}

PortMatch ScriptedTransport::MatchPort(const AdapterTransport& open) const {
  const auto* other = dynamic_cast<const ScriptedTransport*>(&open);
  if (!other || other->port_->portId_ != port_->portId_) return PortMatch::kOther;
  return other->port_->settings_ == port_->settings_ ? PortMatch::kSame : PortMatch::kClash;
}

void CloseAllLinks() {
  // Clean-up: each close takes the link out of the table, whatever it answers.
  while (auto link = FirstLink()) static_cast<void>(RestoreCommLink(link->handle.load()));
}

}  // namespace qbx::driver::testing
