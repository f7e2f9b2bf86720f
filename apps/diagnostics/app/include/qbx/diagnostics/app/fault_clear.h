#pragma once
// The J1939 and J1587 pages without widgets: the fault-clear sequences of the
// "Clear J1939 Faults" and "Clear J1587 Faults" buttons, and the lamp
// indicators' flags and colours.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/worker_set.h"

namespace qbx::diagnostics {

// Bits of DiagState::J1939LampFlags.
inline constexpr std::uint32_t kStopLampFlag = 1;
inline constexpr std::uint32_t kWarningLampFlag = 2;
inline constexpr std::uint32_t kMilLampFlag = 4;

// The flags from the lamp bytes of each controller's latest DM1: a lamp is lit
// when any controller reports it on (01); 10 and 11 (reserved, not available)
// light nothing.
std::uint32_t LampFlagsFrom(const std::map<std::uint8_t, LampBytes>& lamps);

// The pages' colours written as (red, green, blue), turned into the 0x00BBGGRR
// form the grids and views take.
constexpr std::uint32_t BgrFromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint32_t>(red) | (static_cast<std::uint32_t>(green) << 8) |
         (static_cast<std::uint32_t>(blue) << 16);
}
inline constexpr std::uint32_t kPageRed = BgrFromRgb(255, 0, 0);
inline constexpr std::uint32_t kPageGreen = BgrFromRgb(0, 255, 0);
inline constexpr std::uint32_t kPageWhite = BgrFromRgb(255, 255, 255);
inline constexpr std::uint32_t kPageAmber = BgrFromRgb(235, 202, 80);

// Backgrounds of the indicators (their text is always black).
struct LampColours {
  std::uint32_t stop = kPageWhite;
  std::uint32_t warning = kPageWhite;
  std::uint32_t mil = kPageWhite;
  bool operator==(const LampColours&) const = default;
};
LampColours LampColoursFor(std::uint32_t flags);
std::uint32_t TrailerAbsColour(int trailerAbsLamp);

class FaultClearSequence {
 public:
  explicit FaultClearSequence(DiagnosticsContext& ctx) : ctx_(ctx) {}

  // "Clear J1939 Faults": DM3 to all from the program's own address, then to
  // each known controller; then the fault grid, the fault area, the lamps and
  // their flags are emptied. Nothing while J1939 is not connected. Without an
  // own address nothing is sent (it would speak for another node), the status
  // line says so, and the store is cleared all the same.
  void ClearJ1939();

  // "Clear J1587 Faults": the PID 195 clear to each known MID (100 ms each),
  // then the fault grid and area are emptied. Looks at the stop signal
  // between MIDs. Nothing while J1708 is not connected.
  void ClearJ1587();

  // ClearJ1587 on a worker of the set (the sends cost 100 ms per MID), so the
  // GUI stays live and a disconnect or exit joins it. false when it was
  // already running, J1708 is not connected or no thread could be started.
  bool StartJ1587Clear(WorkerSet& workers);
  // While true the button stays disabled.
  bool J1587ClearRunning() const { return j1587Running_->load(); }

 private:
  void ReportFailure(short result, ActivityMarker& marker);

  DiagnosticsContext& ctx_;
  std::shared_ptr<std::atomic<bool>> j1587Running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qbx::diagnostics
