#pragma once
// A J1708 module that holds J1587 parameters and answers requests for them: a
// message from another participant that carries PID 0 (request parameter)
// followed by a PID it holds is answered `delay` ms later with its MID, that
// PID and the PID's data. The data is held as it goes on the wire: one byte
// for PIDs 0-127, two for 128-191, and for 192-253 the byte count first. A
// message with several parameters may ask for several PIDs; each held one is
// answered by a message of its own. With `clearsCodes`, a PID 195 (diagnostic
// data clear) whose first data byte is its MID empties its PID 194: from then
// on (until it starts again) PID 194 goes out with a count of 0, no code.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

namespace j1587 {
inline constexpr std::uint8_t kRequestPid = 0;
inline constexpr std::uint8_t kFirstTwoBytePid = 128;
inline constexpr std::uint8_t kFirstCountedPid = 192;
inline constexpr std::uint8_t kEscapePid = 254;  // 254 and 255 end the parameters this module reads
inline constexpr std::uint8_t kCodesPid = 194;
inline constexpr std::uint8_t kClearPid = 195;
// The data a PID carries on the wire: its length is right for the PID.
bool DataFits(std::uint8_t pid, const std::vector<std::uint8_t>& data);
}  // namespace j1587

class J1708Responder final : public BusNode {
 public:
  struct Config {
    std::uint8_t mid = 128;
    std::uint8_t priority = 8;
    qbx::plat::Millis answerDelay = 0;
    std::map<std::uint8_t, std::vector<std::uint8_t>> pids;  // PID -> data
    bool clearsCodes = false;
  };
  explicit J1708Responder(Config config) : config_(std::move(config)) {}
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  const Config& GetConfig() const { return config_; }
  // Requests answered so far (thread-safe).
  int Answered() const;

 private:
  void Answer(BusContext& bus, std::uint8_t pid);
  Config config_;
  bool codesCleared_ = false;  // host thread only
  mutable std::mutex m_;
  int answered_ = 0;
};

}  // namespace qbx::sim
