#pragma once
// What the decoders write to and ask: the store, the Truck Data cells, the
// program state, the status lines, the "stopped" query, the trip reset
// acknowledgements, the DM1 lamps and the clock. The owner keeps all of them
// alive while a decoder thread runs.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qbx/diagnostics/diag_state.h"
#include "qbx/diagnostics/truck_data_table.h"
#include "qbx/diagnostics/vehicle_data_store.h"

namespace qbx::diagnostics {

// An acknowledgement received while a trip reset runs.
struct TripResetAck {
  std::uint8_t sourceAddress = 0;
  std::uint8_t controlByte = 0;
  std::string text;  // "ACK", "NAK", "Access Denied", "Unknown Control Byte"
  std::uint32_t acknowledgedPgn = 0;
  bool operator==(const TripResetAck&) const = default;
};

// Filled by the decoder thread, drained by the trip reset dialog on the GUI
// thread while it lives. Bounded: the oldest entries go when nobody drains it.
class TripResetAckQueue {
 public:
  explicit TripResetAckQueue(std::size_t capacity = 1000) : capacity_(capacity) {}
  void Push(TripResetAck ack);
  std::vector<TripResetAck> Drain();
  void Clear();

 private:
  std::mutex mutex_;
  std::deque<TripResetAck> acks_;
  std::size_t capacity_;
};

// The lamp bytes of the latest DM1 of each source address.
struct LampBytes {
  std::uint8_t lamps = 0;  // MIL, RSL, AWL, PL from the high bits down
  std::uint8_t flash = 0;
  bool operator==(const LampBytes&) const = default;
};

class J1939LampState {
 public:
  void Record(std::uint8_t sourceAddress, LampBytes bytes);
  std::optional<LampBytes> Of(std::uint8_t sourceAddress) const;
  std::map<std::uint8_t, LampBytes> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::uint8_t, LampBytes> lamps_;
};

struct DecoderContext {
  CVehicleDataStore& store;
  TruckDataTable& truck;
  DiagState& state;
  StatusSink& status;
  const StopQuery& stop;
  TripResetAckQueue& acks;
  J1939LampState& lamps;
  const DecoderClock& clock;
};

}  // namespace qbx::diagnostics
