#pragma once
// Scripted participants of the simulated vehicle: enough of a J1939 engine
// controller and a J1708 module to test both directions end to end, and a
// recorder. Periods and delays are platform-clock milliseconds.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// Sends one J1939 parameter group every `period`, the first one `period` after
// it starts (or after `firstDelay` when that is set).
class PeriodicJ1939Node final : public BusNode {
 public:
  struct Config {
    std::uint32_t pgn = 0xFEF1;
    std::uint8_t source = 0x00;
    std::uint8_t priority = 6;
    std::uint8_t destination = j1939::kGlobal;  // used by PDU1 groups only
    std::vector<std::uint8_t> data;             // more than 8 bytes: broadcast transport
    qbx::plat::Millis period = 100;
    qbx::plat::Millis firstDelay = -1;  // < 0: one period
  };
  explicit PeriodicJ1939Node(Config config) : config_(std::move(config)) {}
  void Start(BusContext& bus) override;
  const Config& GetConfig() const { return config_; }

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);
  Config config_;
};

// Holds parameter groups and answers J1939 requests (PGN 0xEA00, data = the
// requested PGN, 3 bytes little-endian) sent to its address or to all. A group
// of more than 8 bytes goes by transport: broadcast to a global request,
// connection mode to the requester otherwise. A request for a group it does not
// hold, sent to it alone, gets a negative acknowledgement (PGN 0xE800, control
// byte 1) when `nackUnknown`.
class J1939Responder final : public BusNode {
 public:
  struct Config {
    std::uint8_t source = 0x00;
    std::uint8_t priority = 6;
    std::map<std::uint32_t, std::vector<std::uint8_t>> groups;  // PGN -> data
    qbx::plat::Millis answerDelay = 0;
    bool nackUnknown = true;
  };
  explicit J1939Responder(Config config) : config_(std::move(config)) {}
  void Receive(BusContext& bus, const BusMessage& message) override;
  // Requests seen for this node (thread-safe).
  int RequestsSeen() const;
  const Config& GetConfig() const { return config_; }

 private:
  Config config_;
  mutable std::mutex m_;
  int requests_ = 0;
};

// Sends one J1708 message (MID, then the bytes) every `period`.
class PeriodicJ1708Node final : public BusNode {
 public:
  struct Config {
    std::uint8_t mid = 128;
    std::uint8_t priority = 8;
    std::vector<std::uint8_t> data;  // the bytes after the MID
    qbx::plat::Millis period = 1000;
    qbx::plat::Millis firstDelay = -1;  // < 0: one period
  };
  explicit PeriodicJ1708Node(Config config) : config_(std::move(config)) {}
  void Start(BusContext& bus) override;
  const Config& GetConfig() const { return config_; }

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);
  Config config_;
};

// Keeps every message it receives, for tests to read from any thread.
class RecordingNode final : public BusNode {
 public:
  void Receive(BusContext& bus, const BusMessage& message) override;
  std::vector<BusMessage> Messages() const;
  std::size_t Count() const;
  void Clear();

 private:
  mutable std::mutex m_;
  std::vector<BusMessage> messages_;
};

}  // namespace qbx::sim
