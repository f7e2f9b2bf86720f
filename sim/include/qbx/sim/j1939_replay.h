#pragma once
// Puts the frames of a CAN log (can_log.h) onto a J1939 network at the pace
// they were recorded, or `speed` times faster: the first frame when the node
// starts, each later one at its recorded distance from the first divided by
// the speed. With `loop` the log starts over 1 ms after its last frame.
// Frames go out as they were logged (identifier and data), as if their
// senders were on the network; nothing the node hears changes what it sends.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qbx/sim/can_log.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

class J1939ReplayNode final : public BusNode {
 public:
  static constexpr std::int64_t kNormalSpeed = 1000;  // speed in thousandths
  struct Config {
    std::string file;  // as the vehicle file names it
    // Shared: every adapter that serves the vehicle replays the one log.
    std::shared_ptr<const std::vector<CanLogFrame>> frames;
    std::size_t skippedLines = 0;  // lines of the log that were no 29-bit frame
    std::int64_t speed = kNormalSpeed;
    bool loop = false;
  };
  explicit J1939ReplayNode(Config config);
  void Start(BusContext& bus) override;
  const Config& GetConfig() const { return config_; }
  // Frames sent since the start (thread-safe).
  std::uint64_t Sent() const { return sent_.load(std::memory_order_relaxed); }

 private:
  void Play(BusContext& bus, qbx::plat::Millis passStart, std::size_t next);
  qbx::plat::Millis Offset(std::size_t frame) const;
  Config config_;
  std::atomic<std::uint64_t> sent_{0};
};

}  // namespace qbx::sim
