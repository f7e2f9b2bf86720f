/*
 * Sends fault clear requests on J1939 and J1587, then empties the matching stored faults and grid,
 * and turns lamp bytes into flags and page colours. Both clears stop sending once the client id
 * changes, and the local data is emptied whatever the sends returned. The J1587 clear can also run
 * on a worker, where a shared running flag keeps a second start out.
 */
#include "qbx/diagnostics/app/fault_clear.h"

#include <cstdio>
#include <string>

#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/rp1210client/report_sink.h"

namespace qbx::diagnostics {

namespace {

constexpr std::uint8_t kGlobalAddress = 255;
constexpr std::uint8_t kLampOn = 1;

std::string Numbered(const char* format, int value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// One controller with a lamp on is enough to set its flag, since the results are ORed over all
// addresses. Each lamp is a two-bit field and just the value 1 counts as on: byte 0x44 has 1 in
// bits 6-7 and 2-3 but 0 in bits 4-5, so it yields the MIL and warning flags without stop.
std::uint32_t LampFlagsFrom(const std::map<std::uint8_t, LampBytes>& lamps) {
  std::uint32_t flags = 0;
  for (const auto& [address, bytes] : lamps) {
    (void)address;
    if (((bytes.lamps >> 6) & 3) == kLampOn) flags |= kMilLampFlag;
    if (((bytes.lamps >> 4) & 3) == kLampOn) flags |= kStopLampFlag;
    if (((bytes.lamps >> 2) & 3) == kLampOn) flags |= kWarningLampFlag;
  }
  return flags;
}

// A lamp whose flag is clear keeps the default colour of LampColours.
LampColours LampColoursFor(std::uint32_t flags) {
  LampColours colours;
  if (flags & kStopLampFlag) colours.stop = kPageRed;
  if (flags & kWarningLampFlag) colours.warning = kPageAmber;
  if (flags & kMilLampFlag) colours.mil = kPageAmber;
  return colours;
}

std::uint32_t TrailerAbsColour(int trailerAbsLamp) {
  return trailerAbsLamp == 1 ? kPageRed : kPageWhite;
}

void FaultClearSequence::ReportFailure(short result, ActivityMarker& marker) {
  ctx_.client.PrintRP1210Error("RP1210_SendMessage", result, rp1210client::ReportSink{ctx_.out});
  marker.Mark();
}

void FaultClearSequence::ClearJ1939() {
  const short client = ctx_.j1939Client.load();
  if (client == kNoClient) return;
  const int own = ctx_.state.OwnJ1939Address.load();
  // 255 addresses everyone and cannot be a source, so nothing is sent, though the local data is
  // still emptied below.
  if (own == kGlobalAddress) {
    ctx_.ShowStatus("J1939 Fault Clear not sent: no J1939 address is claimed.");
  } else {
    const auto source = static_cast<std::uint8_t>(own);
    short result = 0;
    ctx_.client.SendJ1939FaultClear(&result, client, source, kGlobalAddress);
    ctx_.ShowStatus("J1939 Fault Clear Request Sent globally to all ECUs.");
    if (result != 0) ReportFailure(result, ctx_.j1939Activity);
    const std::vector<AddressName> addresses = ctx_.store.BuildSaList();
    const std::size_t ecus = ctx_.store.J1939EcuCount();
    // The list and the count come from two separate calls, so the shorter one bounds the loop.
    for (std::size_t i = 0; i < addresses.size() && i < ecus; ++i) {
      // A disconnect in between ends the sends (the client id is gone).
      if (ctx_.j1939Client.load() != client) break;
      // Reset so that a code left by the previous send is not reported again for this one.
      result = 0;
      ctx_.client.SendJ1939FaultClear(&result, client, source, addresses[i].address);
      ctx_.ShowStatus(
          Numbered("J1939 Fault Clear Request Sent for ECU (%d).", addresses[i].address));
      if (result != 0) ReportFailure(result, ctx_.j1939Activity);
    }
  }
  // The store before the grid: the print thread's next refresh then finds
  // nothing to write back.
  ctx_.store.ClearJ1939Faults();
  ctx_.j1939FaultGrid->Clear();
  // The headers live in row 0 of the same grid, so they are written again after the clear.
  SetUpGridModel(*ctx_.j1939FaultGrid, J1939FaultColumns());
  ctx_.lamps.Clear();
  ctx_.state.J1939LampFlags = 0;
}

void FaultClearSequence::ClearJ1587() {
  const short client = ctx_.j1708Client.load();
  if (client == kNoClient) return;
  const std::vector<AddressName> mids = ctx_.store.BuildMidList();
  const std::size_t ecus = ctx_.store.J1587EcuCount();
  for (std::size_t i = 0; i < mids.size() && i < ecus; ++i) {
    // Checked between sends, so a request already under way finishes before a stop takes effect.
    if (ctx_.stop.IsSet() || ctx_.j1708Client.load() != client) break;
    short result = 0;
    ctx_.client.SendJ1587FaultClear(&result, client, mids[i].address);
    ctx_.ShowStatus(Numbered("J1587 Fault Clear Request Sent for ECU (%d).", mids[i].address));
    if (result != 0) ReportFailure(result, ctx_.j1587Activity);
  }
  ctx_.store.ClearJ1587Faults();
  ctx_.j1587FaultGrid->Clear();
  SetUpGridModel(*ctx_.j1587FaultGrid, J1587FaultColumns());
}

bool FaultClearSequence::StartJ1587Clear(WorkerSet& workers) {
  if (ctx_.j1708Client.load() == kNoClient) return false;
  // The exchange tests and sets in one step, so two callers cannot both get past it.
  if (j1587Running_->exchange(true)) return false;
  // The worker holds the program's context only (it outlives every page), not
  // this object.
  const bool started = workers.Start("J1587FaultClear", [&ctx = ctx_, running = j1587Running_] {
    const auto use = ctx.client.AcquireLibraryUse();
    FaultClearSequence(ctx).ClearJ1587();
    *running = false;
  });
  // A worker that never ran cannot lower the flag; left up, it would refuse every later start.
  if (!started) *j1587Running_ = false;
  return started;
}

}  // namespace qbx::diagnostics
