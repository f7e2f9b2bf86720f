#pragma once
// The two workers of a live connection: the request/read thread (periodic
// requests, then every received message printed, recorded and decoded) and the
// print thread (store snapshots into the J1939 and J1587 grids every 250 ms).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "qbx/apps/grid_model.h"
#include "qbx/diagnostics/app/adapter_loss_watch.h"
#include "qbx/diagnostics/app/program_context.h"

namespace qbx::diagnostics {

// The request lists, in order; a stop check comes at each group boundary.
struct RequestGroups {
  std::vector<std::vector<std::uint32_t>> groups;
};
const RequestGroups& GlobalJ1939Requests();      // to 255; PGN 65255 twice per cycle
const RequestGroups& ControllerJ1939Requests();  // to each known controller
const RequestGroups& J1587Requests();            // PIDs from MID 172

// A request cycle is due when more than 5 whole seconds passed since the last
// one (monotonic seconds: a clock set backwards does not stop the requests).
class RequestScheduler {
 public:
  explicit RequestScheduler(std::int64_t nowSeconds) : last_(nowSeconds) {}
  bool Due(std::int64_t nowSeconds) {
    if (nowSeconds - last_ <= 5) return false;
    last_ = nowSeconds;
    return true;
  }

 private:
  std::int64_t last_;
};

// Monotonic whole seconds on the platform clock.
std::int64_t NowSeconds();

// One request cycle; false when the stop signal ended it early. The result of
// every request sent goes to the watch when there is one.
bool RunRequestCycle(DiagnosticsContext& ctx, AdapterLossWatch* watch = nullptr);

// Reads both clients: each until its queue is empty or `batch` messages were
// taken, J1708 first. Every message is rendered once (no echo, no checksum),
// written to ctx.out in one write, handed to the recording, marked and decoded.
// Returns the number of messages taken.
class ReadPump {
 public:
  static constexpr int kBatch = 100;
  static constexpr short kReadBufferSize = 1796;
  // Above the longest rendering of a read (a 1785-byte J1939 message renders to
  // about 7.3 KB).
  static constexpr std::size_t kTextSize = 16384;

  explicit ReadPump(DiagnosticsContext& ctx, int batch = kBatch);
  // Every read's result goes to the watch (none: nowhere).
  void ReportTo(AdapterLossWatch* watch) { watch_ = watch; }
  int PumpOnce();
  // One message as the pump handles it; false when it was too short to render
  // (then it is neither recorded nor decoded).
  bool Handle(Link link, short clientId, std::span<const std::uint8_t> message);

 private:
  int ReadClient(Link link);

  DiagnosticsContext& ctx_;
  int batch_;
  AdapterLossWatch* watch_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::string text_;
};

// The thread bodies. Each returns when the stop signal is set.
void RequestReadThread(DiagnosticsContext& ctx);
void PrintThread(DiagnosticsContext& ctx);

// The grid refreshers: row n (from 1) shows record n of the snapshot, its
// cells as the grid's column table (grid_columns.h) gives them.
void RefreshJ1939EcuGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase);
void RefreshJ1587EcuGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase);
void RefreshJ1939FaultGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase);
void RefreshJ1587FaultGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase);

}  // namespace qbx::diagnostics
