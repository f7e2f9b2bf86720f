#pragma once
// Everything the diagnostics program's threads share, owned by the program for
// its whole life: the RP1210 client, the connection state, the vehicle data
// store, the grids' models, the status window, the activity counters and the
// stop signal. Workers reach widgets only through these locked models and
// atomic counters; the GUI renders them on its timers.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "qbx/apps/grid_model.h"
#include "qbx/apps/status_log.h"
#include "qbx/diagnostics/decoder_context.h"
#include "qbx/diagnostics/diag_state.h"
#include "qbx/diagnostics/truck_data_table.h"
#include "qbx/diagnostics/vehicle_data_store.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/sync.h"
#include "qbx/rp1210client/rp1210_client.h"

namespace qbx::diagnostics {

inline constexpr const char* kProgramTitle =
    "Varnholt Group Technology - VH Diagnostics Version 1.6";
inline constexpr int kOwnMid = 172;
inline constexpr short kNoClient = -1;

// The status-box marker: one step per message, counted here and drawn by the
// GUI's timer (a growing row of up to 26 asterisks that starts again at one).
class ActivityMarker {
 public:
  void Mark() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Reset() { count_.store(0, std::memory_order_relaxed); }
  std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }
  std::string Render() const { return Render(Count()); }
  static std::string Render(std::uint64_t k) {
    return k == 0 ? std::string() : std::string(static_cast<std::size_t>((k - 1) % 26 + 1), '*');
  }

 private:
  std::atomic<std::uint64_t> count_{0};
};

enum class Link { kJ1708, kJ1939 };

// Where received messages are recorded while recording is on. The recording
// itself (file, switch) belongs to the recording controls.
class RecordingSink {
 public:
  virtual ~RecordingSink() = default;
  // One received message as rendered for standard output.
  virtual void Record(Link link, std::string_view rendered) = 0;
  // Writes out what is buffered (before the program ends on an error).
  virtual void Flush() = 0;
};

// Status lines of the decoders into the status window.
class StatusLogSink final : public StatusSink {
 public:
  explicit StatusLogSink(apps::StatusLog& log) : log_(log) {}
  void ShowStatus(std::string_view line) override { log_.Show(std::string(line)); }

 private:
  apps::StatusLog& log_;
};

// The decoders' "stopped" question: the stop signal is set.
class StopEventQuery final : public StopQuery {
 public:
  explicit StopEventQuery(const plat::Event& stop) : stop_(stop) {}
  bool Stopped() const override { return stop_.IsSet(); }

 private:
  const plat::Event& stop_;
};

// The decoders' clock: the platform's.
class PlatformDecoderClock final : public DecoderClock {
 public:
  std::int64_t NowMs() const override { return plat::Now(); }
};

// The rows and columns of the J1939 and J1587 pages' grids.
inline constexpr int kGridRows = 1000;
inline constexpr int kJ1939FaultCols = 16;
inline constexpr int kJ1939EcuCols = 12;
inline constexpr int kJ1587FaultCols = 9;
inline constexpr int kJ1587EcuCols = 8;

struct DiagnosticsContext {
  DiagnosticsContext();
  DiagnosticsContext(const DiagnosticsContext&) = delete;
  DiagnosticsContext& operator=(const DiagnosticsContext&) = delete;

  rp1210client::CRP1210Client client;
  DiagState state;
  // RP1210 client ids; kNoClient when not connected.
  std::atomic<short> j1939Client{kNoClient};
  std::atomic<short> j1708Client{kNoClient};
  // Counts J1939 request cycles over the program's whole life.
  std::atomic<std::uint16_t> requestCycleCounter{0};

  CVehicleDataStore store;
  TruckDataTable truck;
  TripResetAckQueue acks;
  J1939LampState lamps;

  std::shared_ptr<apps::StatusLog> statusLog = std::make_shared<apps::StatusLog>();
  ActivityMarker j1587Activity;
  ActivityMarker j1939Activity;

  std::shared_ptr<apps::GridModel> j1939FaultGrid;
  std::shared_ptr<apps::GridModel> j1939EcuGrid;
  std::shared_ptr<apps::GridModel> j1587FaultGrid;
  std::shared_ptr<apps::GridModel> j1587EcuGrid;

  // Set: no live connection or playback runs and workers must end. Manual
  // reset, so one Set reaches every worker; its waits follow the platform clock.
  plat::Event stop{plat::EventReset::kManual, false};

  // Up while playback runs: the print thread refreshes the grids then as
  // during a live connection, adapter or not.
  std::atomic<bool> playingBack{false};

  // Recording target while recording is on (none: off).
  std::atomic<RecordingSink*> recording{nullptr};
  // Where every received and sent message is printed.
  std::FILE* out = stdout;

  StatusLogSink statusSink{*statusLog};
  StopEventQuery stopQuery{stop};
  PlatformDecoderClock decoderClock;
  DecoderContext decoder{store, truck, state, statusSink, stopQuery, acks, lamps, decoderClock};

  void ShowStatus(const std::string& text) { statusLog->Show(text); }
};

}  // namespace qbx::diagnostics
