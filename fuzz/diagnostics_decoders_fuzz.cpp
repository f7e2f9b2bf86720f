// A stream of received messages for the diagnostics decoders. The input is a
// sequence of records: a kind byte (bit 0: J1708 rather than J1939; bit 1: a
// trip reset is running), a length byte, then that many message bytes (fewer
// at the end of the input). Every message goes through the decoders into one
// store; afterwards the store must hold its limits and its sorted order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <tuple>

#include "qbx/diagnostics/decoder_context.h"
#include "qbx/diagnostics/j1587_decoder.h"
#include "qbx/diagnostics/j1939_decoder.h"

namespace {

using namespace qbx::diagnostics;

// Time stands still: the input alone decides what the decoders do.
struct StillClock final : DecoderClock {
  std::int64_t NowMs() const override { return 0; }
};

struct World {
  CVehicleDataStore store;
  TruckDataTable truck;
  DiagState state;
  StatusLineQueue status{64};
  StopFlag stop;
  TripResetAckQueue acks{64};
  J1939LampState lamps;
  StillClock clock;
  DecoderContext cx{store, truck, state, status, stop, acks, lamps, clock};
};

void Check(const World& w) {
  const auto s = w.store.Snapshot();
  if (s.j1939Faults.size() > kMaxJ1939Faults || s.j1587Faults.size() > kMaxJ1587Faults ||
      s.j1939Ecus.size() > kMaxJ1939Ecus || s.j1587Ecus.size() > kMaxJ1587Ecus) {
    std::abort();
  }
  const bool sorted = std::is_sorted(s.j1939Faults.begin(), s.j1939Faults.end(),
                                     [](const auto& a, const auto& b) {
                                       return std::tie(a.type, a.sourceAddress, a.spn, a.fmi) <
                                              std::tie(b.type, b.sourceAddress, b.spn, b.fmi);
                                     }) &&
                      std::is_sorted(s.j1939Ecus.begin(), s.j1939Ecus.end(),
                                     [](const auto& a, const auto& b) {
                                       return a.sourceAddress < b.sourceAddress;
                                     }) &&
                      std::is_sorted(s.j1587Ecus.begin(), s.j1587Ecus.end(),
                                     [](const auto& a, const auto& b) { return a.mid < b.mid; });
  if (!sorted) std::abort();
  for (const auto& e : s.j1939Ecus) {
    if (e.vin.View().size() > 249 || e.softwareId.View().size() > 249) std::abort();
  }
  for (const auto& e : s.j1587Ecus) {
    if (e.vin.View().size() > 49) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World* world = new World;  // the store is large: one for the whole run
  World& w = *world;
  w.store.ClearStore();
  w.truck.Reset();
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::span<const std::uint8_t> message(data + at + 2, length);
    at += 2 + length;
    w.state.TripResetActive = (kind & 2) != 0;
    if (kind & 1) {
      SplitJ1708Message(w.cx, message);
    } else {
      DecodeJ1939Message(w.cx, message);
    }
  }
  w.store.BuildSaList();
  w.store.BuildMidList();
  (void)w.status.Drain();
  (void)w.acks.Drain();
  Check(w);
  return 0;
}
