/*
 * Holds the two loops that run in the background: one sends periodic requests and reads both
 * networks, the other fills the four grids. They share DiagnosticsContext: a message read is
 * written to the output, recorded when a sink is set, and given to the decoder, while the grid
 * loop draws from snapshots of the store. A network whose client is kNoClient is left out. Both
 * loops end once ctx.stop is set, which has to happen before they are joined.
 */
#include "qbx/diagnostics/app/workers.h"

#include <cstdio>

#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/j1587_decoder.h"
#include "qbx/diagnostics/j1939_decoder.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/report_sink.h"

namespace qbx::diagnostics {

namespace {

// As a destination this addresses all J1939 controllers; as our own address it means that none is
// held.
constexpr std::uint8_t kGlobalAddress = 255;
constexpr plat::Millis kPrintIntervalMs = 250;

bool Stopped(const DiagnosticsContext& ctx) {
  return ctx.stop.IsSet();
}

std::uint8_t OwnAddress(const DiagnosticsContext& ctx) {
  return static_cast<std::uint8_t>(ctx.state.OwnJ1939Address.load());
}

// Sends a group of J1939 requests; false when stopped before it.
bool SendJ1939Group(DiagnosticsContext& ctx, const std::vector<std::uint32_t>& group,
                    std::uint8_t destination, AdapterLossWatch* watch) {
  // The stop is looked at once a group, not once a request, so a group that has begun goes out in
  // full. Short groups therefore keep a disconnect from waiting long.
  if (Stopped(ctx)) return false;
  for (std::uint32_t pgn : group) {
    // Loaded anew for each request, so a change of our address takes effect within the group.
    const std::uint8_t source = OwnAddress(ctx);
    short result = rp1210::kNoErrors;
    ctx.client.SendRequestPGN(ctx.j1939Client.load(), pgn, ctx.out, nullptr, source, destination,
                              &result);
    // Without an address nothing went out, so nothing was learnt.
    if (watch != nullptr && source != kGlobalAddress) watch->OnSend(Link::kJ1939, result);
  }
  return true;
}

}  // namespace

// Sent to the global address in each cycle while J1939 is connected. 65255 stands in two groups
// and is thus asked for twice a cycle.
const RequestGroups& GlobalJ1939Requests() {
  static const RequestGroups groups{{{65260, 64965, 65242, 65259},
                                     {65226, 65227, 65255, 65253},
                                     {65244, 65217, 65248, 65257},
                                     {65276, 65266, 65101},
                                     {65255, 65203, 65209}}};
  return groups;
}

// Sent to one controller at a time, and only in the cycles that RunRequestCycle picks with its
// counter.
const RequestGroups& ControllerJ1939Requests() {
  static const RequestGroups groups{
      {{65260, 64965, 65242}, {65259, 65226, 65227}, {65255, 65203, 65209}}};
  return groups;
}

const RequestGroups& J1587Requests() {
  static const RequestGroups groups{{{194, 233, 234, 237},
                                     {243, 245, 244, 250},
                                     {182, 236, 96, 38},
                                     {184, 185, 246, 247},
                                     {235, 158, 167, 168}}};
  return groups;
}

// Whole seconds, rounded down: 5999 ms counts as 5. The time comes from the platform clock, so a
// clock put in its place also drives the request schedule.
std::int64_t NowSeconds() {
  return plat::Now() / 1000;
}

// Sends J1939 requests first, then J1587, each only if its client exists. False means a stop was
// seen and the caller has to end; with no client at all the result is true.
bool RunRequestCycle(DiagnosticsContext& ctx, AdapterLossWatch* watch) {
  if (ctx.j1939Client.load() != kNoClient) {
    for (const auto& group : GlobalJ1939Requests().groups) {
      if (!SendJ1939Group(ctx, group, kGlobalAddress, watch)) return false;
    }
    if (Stopped(ctx)) return false;
    // Starting from 0, five cycles store 1 to 5; the sixth reaches 6, resets the counter and also
    // asks the controllers one by one.
    std::uint16_t cycles = static_cast<std::uint16_t>(ctx.requestCycleCounter.load() + 1);
    if (cycles > 5) {
      cycles = 0;
      // Stored before the controllers are asked, so a stop in the middle of them still leaves a
      // fresh count for the next run.
      ctx.requestCycleCounter.store(cycles);
      for (const AddressName& controller : ctx.store.BuildSaList()) {
        for (const auto& group : ControllerJ1939Requests().groups) {
          if (!SendJ1939Group(ctx, group, controller.address, watch)) return false;
        }
      }
    } else {
      ctx.requestCycleCounter.store(cycles);
    }
  }
  if (ctx.j1708Client.load() != kNoClient) {
    for (const auto& group : J1587Requests().groups) {
      if (Stopped(ctx)) return false;
      for (std::uint32_t pid : group) {
        short result = rp1210::kNoErrors;
        ctx.client.SendJ1587Request(ctx.j1708Client.load(), static_cast<std::uint8_t>(pid), ctx.out,
                                    nullptr, static_cast<std::uint8_t>(ctx.state.OwnMID.load()),
                                    &result);
        if (watch != nullptr) watch->OnSend(Link::kJ1708, result);
      }
    }
    if (Stopped(ctx)) return false;
  }
  return true;
}

ReadPump::ReadPump(DiagnosticsContext& ctx, int batch)
    : ctx_(ctx), batch_(batch), buffer_(kReadBufferSize) {
  // text_ is used again for each message; reserving it once spares allocations while messages
  // stream in.
  text_.reserve(kTextSize);
}

// Gives each link a turn of at most batch_ messages, so a busy one cannot starve the other.
// Without a stop, 0 means that neither link delivered anything, which is what lets the caller
// sleep.
int ReadPump::PumpOnce() {
  int taken = 0;
  if (!Stopped(ctx_)) taken += ReadClient(Link::kJ1708);
  if (!Stopped(ctx_)) taken += ReadClient(Link::kJ1939);
  return taken;
}

int ReadPump::ReadClient(Link link) {
  const short clientId = link == Link::kJ1708 ? ctx_.j1708Client.load() : ctx_.j1939Client.load();
  if (clientId == kNoClient) return 0;
  const auto read = ctx_.client.Functions().readMessage;
  if (read == nullptr) return 0;
  int taken = 0;
  while (taken < batch_) {
    // The final 0 asks for a read that does not block. A message's length comes back in r; an
    // empty queue or an error ends the loop.
    const short r = read(clientId, reinterpret_cast<char*>(buffer_.data()), kReadBufferSize, 0);
    // Told of each result before the loop can break, because an error code is what shows a lost
    // adapter.
    if (watch_ != nullptr) watch_->OnRead(link, r);
    if (!rp1210::ReadReturnedMessage(r)) break;
    ++taken;
    // The span points into buffer_, which the next read overwrites, so Handle has to be done with
    // the bytes when it returns.
    Handle(link, clientId,
           std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(r)));
  }
  return taken;
}

bool ReadPump::Handle(Link link, short clientId, std::span<const std::uint8_t> message) {
  // Rendering goes into text_ first, so the output and the recording get the same text from one
  // formatting pass.
  rp1210client::ReportSink sink{nullptr, nullptr, &text_, kTextSize};
  const bool rendered = link == Link::kJ1708
                            ? rp1210client::FormatRxJ1708(clientId, sink, message, true, false)
                            : rp1210client::FormatRxJ1939(clientId, sink, message, false);
  if (!rendered) {
    // Too short for its head: only the note goes to standard output.
    const rp1210client::ReportSink note{ctx_.out, nullptr, nullptr, 0};
    if (link == Link::kJ1708) {
      rp1210client::FormatRxJ1708(clientId, note, message, true, false);
    } else {
      rp1210client::FormatRxJ1939(clientId, note, message, false);
    }
    return false;
  }
  std::fwrite(text_.data(), 1, text_.size(), ctx_.out);
  // The pointer is loaded once, so the sink that was tested is the one called even if another
  // thread changes it meanwhile.
  if (RecordingSink* recording = ctx_.recording.load()) recording->Record(link, text_);
  if (link == Link::kJ1708) {
    ctx_.j1587Activity.Mark();
    SplitJ1708Message(ctx_.decoder, message);
  } else {
    ctx_.j1939Activity.Mark();
    DecodeJ1939Message(ctx_.decoder, message);
  }
  return true;
}

// Alternates between a request cycle when one is due and a round of reads. A cycle that returns
// false was stopped, so the thread ends without reading again.
void RequestReadThread(DiagnosticsContext& ctx) {
  RequestScheduler scheduler(NowSeconds());
  // Reads never block, so a lost adapter shows in the results of requests
  // and reads: one status line when it goes, one when it answers again.
  AdapterLossWatch watch([&ctx](const std::string& line) { ctx.ShowStatus(line); });
  ReadPump pump(ctx);
  pump.ReportTo(&watch);
  while (!Stopped(ctx)) {
    if (scheduler.Due(NowSeconds()) && !RunRequestCycle(ctx, &watch)) return;
    if (Stopped(ctx)) return;
    // Sleep only when both queues came back empty; the wait ends at a stop.
    if (pump.PumpOnce() == 0) ctx.stop.Wait(1);
  }
}

void PrintThread(DiagnosticsContext& ctx) {
  // The wait is both the refresh interval and the way out: it returns true at a stop, and the
  // first refresh comes only after one interval.
  while (!ctx.stop.Wait(kPrintIntervalMs)) {
    // Playback fills the store without any client, so both networks' grids are refreshed then.
    const bool playingBack = ctx.playingBack.load();
    const bool j1939 = playingBack || ctx.j1939Client.load() != kNoClient;
    const bool j1708 = playingBack || ctx.j1708Client.load() != kNoClient;
    if (!j1939 && !j1708) continue;
    // One snapshot serves the four grids, so they show the same moment while the reading thread
    // goes on changing the store.
    const StoreSnapshot store = ctx.store.Snapshot();
    const int base = ctx.state.NumberBase.load();
    if (j1939) {
      RefreshJ1939EcuGrid(store, *ctx.j1939EcuGrid, base);
      RefreshJ1939FaultGrid(store, *ctx.j1939FaultGrid, base);
    }
    if (j1708) {
      RefreshJ1587EcuGrid(store, *ctx.j1587EcuGrid, base);
      RefreshJ1587FaultGrid(store, *ctx.j1587FaultGrid, base);
    }
  }
}

namespace {

// One record a row from row 1, each cell as its column's table says; the rows
// past the last record are blanked in the same write, so a clear that emptied
// the grid between a refresher's snapshot and its write leaves no old rows
// behind, and the view never shows a row half rewritten.
template <typename Record>
void FillRows(apps::GridModel& grid, std::span<const RecordColumn<Record>> columns,
              const std::vector<Record>& records, int numberBase) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(records.size());
  for (const Record& record : records) {
    std::vector<std::string>& texts = rows.emplace_back();
    texts.reserve(columns.size());
    for (const RecordColumn<Record>& column : columns) {
      texts.push_back(column.text(record, numberBase));
    }
  }
  grid.SetRowsTexts(1, std::move(rows), true);
}

}  // namespace

void RefreshJ1939EcuGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase) {
  FillRows(grid, J1939ComponentRecordColumns(), store.j1939Ecus, numberBase);
}

void RefreshJ1587EcuGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase) {
  FillRows(grid, J1587ComponentRecordColumns(), store.j1587Ecus, numberBase);
}

void RefreshJ1939FaultGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase) {
  FillRows(grid, J1939FaultRecordColumns(), store.j1939Faults, numberBase);
}

void RefreshJ1587FaultGrid(const StoreSnapshot& store, apps::GridModel& grid, int numberBase) {
  FillRows(grid, J1587FaultRecordColumns(), store.j1587Faults, numberBase);
}

}  // namespace qbx::diagnostics
