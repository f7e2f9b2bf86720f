#pragma once
// A transport the test scripts: it records every frame handed to it and lets the
// test play the adapter by handing frames to the decoder itself, on the test's
// thread, at the moment it chooses (a clock step, a wake-up between two frames).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/driver_records.h"
#include "qbx/driver/library_config.h"
#include "qbx/driver/link_state.h"
#include "qbx/platform/clock.h"

namespace qbx::driver::testing {

using Bytes = std::vector<std::uint8_t>;

// An adapter frame as a transport hands it to the decoder: over serial the length
// field is one greater and the count includes the final checksum byte.
FrameRecord AdapterFrame(std::uint8_t type, std::uint8_t code, const Bytes& data,
                         bool withChecksum);
inline FrameRecord Ack(std::uint8_t code, std::uint8_t d0 = 0, bool withChecksum = false) {
  return AdapterFrame(0xC0, code, {d0}, withChecksum);
}
inline FrameRecord Response(std::uint8_t code, const Bytes& data, bool withChecksum = false) {
  return AdapterFrame(0x80, code, data, withChecksum);
}
// The bytes of a FrameRecord in use.
Bytes FrameBytes(const FrameRecord& frame);

// What the test sees of its transport after the link took ownership of it.
class ScriptedPort {
 public:
  explicit ScriptedPort(std::uint16_t portId = 1, std::uint8_t settings = 0, bool checksum = false)
      : portId_(portId), settings_(settings), checksum_(checksum) {}

  // Called on the sending thread for every frame handed to Send (after it is
  // recorded): the test's adapter.
  std::function<void(ScriptedPort&, const Bytes&)> onSend;
  // Called at the end of a successful Open: frames may arrive at once.
  std::function<void(ScriptedPort&)> onOpen;
  DriverStatus sendResult = kSuccess;
  DriverStatus openResult = kSuccess;

  // Hands an adapter frame to the link's decoder on this thread.
  void Deliver(FrameRecord frame);
  void DeliverAck(std::uint8_t code, std::uint8_t d0 = 0) { Deliver(Ack(code, d0, checksum_)); }
  void DeliverResponse(std::uint8_t code, const Bytes& data) {
    Deliver(Response(code, data, checksum_));
  }

  std::vector<Bytes> Sent() const;
  // The platform clock's time at each send.
  std::vector<plat::Millis> SendTimes() const;
  std::size_t SendCount() const;
  // Blocks (real time) until at least n frames were sent.
  bool AwaitSends(std::size_t n, int realTimeoutMs = 5000) const;
  int Opens() const;
  int Closes() const;
  LinkState* State() const { return state_.load(); }
  bool Checksum() const { return checksum_; }

 private:
  friend class ScriptedTransport;
  std::uint16_t portId_;
  std::uint8_t settings_;
  bool checksum_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Bytes> sent_;
  std::vector<plat::Millis> sendTimes_;
  int opens_ = 0;
  int closes_ = 0;
  std::atomic<LinkState*> state_{nullptr};
};

class ScriptedTransport final : public AdapterTransport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ScriptedPort> port) : port_(std::move(port)) {}

  DriverStatus Open(LinkState& state) override;
  DriverStatus Close() override;
  DriverStatus Send(const FrameRecord& frame) override;
  DriverStatus SendOnly(const FrameRecord& frame) override;
  // Same port id and settings: shared; same port id, other settings: a clash.
  PortMatch MatchPort(const AdapterTransport& open) const override;
  bool FramesCarryChecksum() const override { return port_->checksum_; }

 private:
  std::shared_ptr<ScriptedPort> port_;
};

// Closes every link left open (each as often as it is shared).
void CloseAllLinks();

}  // namespace qbx::driver::testing

namespace qbx::driver {
// Test parameters print as the library's name.
inline void PrintTo(const LibraryConfig& config, std::ostream* out) {
  *out << config.name;
}

}  // namespace qbx::driver
