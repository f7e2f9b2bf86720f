#pragma once
// Everything a decoder writes to, and builders of read-format messages.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qbx/diagnostics/decoder_context.h"

namespace qbx::diagnostics::testing {

// Moves only when a test sets it.
struct ManualDecoderClock final : DecoderClock {
  std::int64_t now = 1000;
  std::int64_t NowMs() const override { return now; }
};

struct Harness {
  CVehicleDataStore store;
  TruckDataTable truck;
  DiagState state;
  StatusLineQueue status;
  StopFlag stop;
  TripResetAckQueue acks;
  J1939LampState lamps;
  ManualDecoderClock clock;
  DecoderContext cx{store, truck, state, status, stop, acks, lamps, clock};
};

// J1939 read message: timestamp, PGN (LSB first), how/priority, source,
// destination, data.
inline std::vector<std::uint8_t> J1939(std::uint32_t pgn, std::uint8_t source,
                                       std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> m = {0x00,
                                 0x00,
                                 0x10,
                                 0x00,
                                 static_cast<std::uint8_t>(pgn),
                                 static_cast<std::uint8_t>(pgn >> 8),
                                 static_cast<std::uint8_t>(pgn >> 16),
                                 0x06,
                                 source,
                                 0xFF};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// J1708 read message: timestamp, MID, parameters.
inline std::vector<std::uint8_t> J1708(std::uint8_t mid, std::vector<std::uint8_t> parameters) {
  std::vector<std::uint8_t> m = {0x00, 0x00, 0x20, 0x00, mid};
  m.insert(m.end(), parameters.begin(), parameters.end());
  return m;
}

}  // namespace qbx::diagnostics::testing
