#pragma once
// The trip reset dialog without widgets: the J1939 trip 1 reset sent to all
// controllers and to each known one, and the controllers' acknowledgements.
// Idle -> resetting (sends under way, buttons disabled) -> waiting for
// acknowledgements -> closed.
//
// Acknowledgements reach the dialog only through the decoder's queue, drained
// on the GUI thread while the dialog lives: the decoder thread never calls into
// the dialog, which may be gone. Status and colour are kept per address, so a
// controller first heard after the sends (the list is sorted by address) does
// not shift them onto its neighbours.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qbx/diagnostics/app/program_context.h"

namespace qbx::diagnostics {

inline constexpr std::uint32_t kTripResetPgn = 56832;

struct ControllerRow {
  std::uint8_t address = 0;
  std::string addressText;  // "%d"
  std::string name;
  std::string status;                       // "", "Sent", or the acknowledgement's text
  std::optional<std::uint32_t> background;  // 0x00BBGGRR for the whole row
  bool operator==(const ControllerRow&) const = default;
};

class TripResetController {
 public:
  enum class Phase { kIdle, kResetting, kWaiting, kClosed };

  explicit TripResetController(DiagnosticsContext& ctx);
  // Closing is the only way out: the flag goes down with the controller.
  ~TripResetController();
  TripResetController(const TripResetController&) = delete;
  TripResetController& operator=(const TripResetController&) = delete;

  // The parameters grid: description and code of each row of the trip reset
  // table.
  static std::vector<std::pair<std::string, std::string>> ParameterRows();

  // "Reset J1939 Trip 1 Parameters". Not connected: the error box only. No
  // own address: refused with a box. Nothing seen on J1939 yet: a warning,
  // then the sends. onProgress runs after each row change during the sends
  // (the view repaints there).
  void OnResetTrip(const std::function<void()>& onProgress = {});
  // "Cancel", Escape and the close box: the flag goes down; later
  // acknowledgements change nothing.
  void Close();

  // Takes the acknowledgements the decoder queued (GUI thread, on the dialog's
  // timer) and rebuilds the rows; true when the rows changed.
  bool Poll();

  Phase State() const { return phase_; }
  // Both buttons are disabled while the sends run.
  bool ButtonsEnabled() const { return phase_ != Phase::kResetting; }
  // The controllers grid's rows, in the store's address order without the
  // program's own address.
  const std::vector<ControllerRow>& Rows() const { return rows_; }

 private:
  void RebuildRows();

  struct Status {
    std::string text;
    std::optional<std::uint32_t> background;
  };

  DiagnosticsContext& ctx_;
  Phase phase_ = Phase::kIdle;
  std::vector<ControllerRow> rows_;
  std::map<std::uint8_t, Status> status_;
};

}  // namespace qbx::diagnostics
