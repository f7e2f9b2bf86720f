#pragma once
// An in-process transport on the adapter simulator's engine: Send hands the frame
// over in the engine's framing (USB: without the checksum, serial: with it) and
// the engine's thread hands every adapter frame to the link's decoder with the
// count a real transport of that framing gives (serial: checksum included). The
// core is thus driven exactly as a transport drives it, callbacks on the engine's
// thread included.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/link_state.h"
#include "qbx/sim/adapter_engine.h"

namespace qbx::driver::testing {

// One simulated adapter on one port. Create it before the links that use it and
// close those links before it goes.
class SimAdapter : public std::enable_shared_from_this<SimAdapter> {
 public:
  static std::shared_ptr<SimAdapter> Make(sim::Framing framing, sim::AdapterConfig config = {},
                                          std::uint16_t portId = 1);
  ~SimAdapter();

  sim::AdapterEngine& Engine() { return *engine_; }
  sim::Framing GetFraming() const { return framing_; }
  std::uint16_t PortId() const { return portId_; }
  // A new transport on this adapter's port, for OpenLink.
  std::unique_ptr<AdapterTransport> MakeTransport();
  // Frames handed to a decoder so far.
  int Delivered() const;

 private:
  friend class SimTransport;
  SimAdapter(sim::Framing framing, std::uint16_t portId);
  void Attach(LinkState* state);
  void Deliver(const std::vector<std::uint8_t>& wire);

  sim::Framing framing_;
  std::uint16_t portId_;
  mutable std::mutex deliverMutex_;  // held while a frame is decoded
  LinkState* target_ = nullptr;
  int delivered_ = 0;
  std::unique_ptr<sim::AdapterEngine> engine_;
};

class SimTransport final : public AdapterTransport {
 public:
  explicit SimTransport(std::shared_ptr<SimAdapter> adapter) : adapter_(std::move(adapter)) {}
  ~SimTransport() override;

  DriverStatus Open(LinkState& state) override;
  // Detaches from the engine; once it returns no decoder call for the link runs.
  DriverStatus Close() override;
  DriverStatus Send(const FrameRecord& frame) override;
  DriverStatus SendOnly(const FrameRecord& frame) override;
  PortMatch MatchPort(const AdapterTransport& open) const override;
  bool FramesCarryChecksum() const override;

 private:
  std::shared_ptr<SimAdapter> adapter_;
  LinkState* state_ = nullptr;
};

}  // namespace qbx::driver::testing
