/*
 * Carries out a J1939 trip reset: one global request, then one to each listed controller, with a
 * status per address. OnResetTrip does not wait for answers; Poll collects them from the
 * acknowledgement queue afterwards. Rows are thrown away and rebuilt from the store each time,
 * while status_ keeps text and colour by address, so a rebuild loses no result. Once phase_ is
 * closed, no further sends or polls take place.
 */
#include "qbx/diagnostics/app/trip_reset.h"

#include <cstdio>

#include "qbx/diagnostics/app/fault_clear.h"
#include "qbx/diagnostics/decoding_tables.h"
#include "qbx/platform/message_box.h"

namespace qbx::diagnostics {

namespace {

constexpr std::uint8_t kGlobalAddress = 255;
constexpr std::uint8_t kAckControl = 0;
constexpr std::uint8_t kNakControl = 1;

std::string Decimal(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

}  // namespace

TripResetController::TripResetController(DiagnosticsContext& ctx) : ctx_(ctx) {
  // Acknowledgements of an earlier dialog are not this one's.
  ctx_.acks.Clear();
  // Must come before RebuildRows, which reads the address list from the store and does not build
  // it.
  ctx_.store.BuildSaList();
  RebuildRows();
}

TripResetController::~TripResetController() {
  Close();
}

std::vector<std::pair<std::string, std::string>> TripResetController::ParameterRows() {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : TripResetTable) rows.emplace_back(row.description, row.code);
  return rows;
}

void TripResetController::RebuildRows() {
  const StoreSnapshot store = ctx_.store.Snapshot();
  const int own = ctx_.state.OwnJ1939Address.load();
  rows_.clear();
  // Bounded by both lists, so an address beyond the known ECUs gets no row.
  for (std::size_t i = 0; i < store.saList.size() && i < store.j1939Ecus.size(); ++i) {
    const AddressName& entry = store.saList[i];
    // The program's own address gets no row and therefore no reset request, since the targets are
    // taken from the rows.
    if (entry.address == own) continue;
    ControllerRow row;
    row.address = entry.address;
    row.addressText = Decimal(entry.address);
    row.name = entry.name.Str();
    // Uses find rather than the index operator, which would add an empty status for each address
    // looked up.
    if (const auto it = status_.find(entry.address); it != status_.end()) {
      row.status = it->second.text;
      row.background = it->second.background;
    }
    rows_.push_back(std::move(row));
  }
}

void TripResetController::OnResetTrip(const std::function<void()>& onProgress) {
  // Message boxes and onProgress may let events in, so a second press can arrive during a reset
  // and is ignored. The waiting phase passes, so a finished round can be repeated.
  if (phase_ == Phase::kResetting || phase_ == Phase::kClosed) return;
  const std::string& title = ctx_.client.ProgramTitle();
  const short client = ctx_.j1939Client.load();
  if (client == kNoClient) {
    plat::MessageBox("Error:  The J1939 client is invalid.  Trip reset cannot be performed.", title,
                     plat::kMbOk);
    return;
  }
  const int own = ctx_.state.OwnJ1939Address.load();
  if (own == kGlobalAddress) {
    // 255 is no source address: sending from it would not be a valid message.
    plat::MessageBox("Error:  No J1939 address is claimed.  Trip reset cannot be performed.", title,
                     plat::kMbOk);
    return;
  }
  if (ctx_.state.J1939Status.load() == 0) {
    plat::MessageBox(
        "Warning:  No data has been seen on the J1939 data bus.  Trip reset may not be "
        "sucessful, but trying anyway.",
        title, plat::kMbOk);
    // The box's loop may have run Escape or the close box.
    if (phase_ == Phase::kClosed) return;
  }

  phase_ = Phase::kResetting;
  // Stays up through the waiting phase as well; Close is what lowers it.
  ctx_.state.TripResetActive = true;
  if (onProgress) onProgress();  // the buttons go grey before the first send
  const auto source = static_cast<std::uint8_t>(own);
  short result = 0;
  if (!ctx_.client.SendTripReset(&result, client, source, kGlobalAddress, ctx_.out, nullptr)) {
    ctx_.j1939Activity.Mark();
  }
  ctx_.ShowStatus("J1939 Trip1 Reset Sent globally to all ECUs.");

  ctx_.store.BuildSaList();
  RebuildRows();
  if (onProgress) onProgress();
  // The addresses to send to are fixed before the first send: a failure's box
  // runs an event loop in which acknowledgements rebuild the rows.
  std::vector<std::uint8_t> targets;
  for (const ControllerRow& row : rows_) targets.push_back(row.address);
  for (const std::uint8_t address : targets) {
    // The dialog may have been closed during the previous send's callback or failure box, so this
    // is tested before each send.
    if (phase_ == Phase::kClosed) return;
    result = 0;
    const bool sent =
        ctx_.client.SendTripReset(&result, client, source, address, ctx_.out, nullptr) == 1;
    ctx_.ShowStatus("J1939 Trip1 Reset Sent for ECU (" + Decimal(address) + ").");
    if (sent) {
      status_[address].text = "Sent";
      RebuildRows();
      if (onProgress) onProgress();
    } else {
      ctx_.j1939Activity.Mark();
    }
  }
  // Without this test a closed dialog would be moved back to waiting, and Poll would work again.
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kWaiting;
  if (onProgress) onProgress();
}

// Returns true when the rows were rebuilt and need redrawing, which happens for any drained
// acknowledgement, even one skipped for its PGN.
bool TripResetController::Poll() {
  if (phase_ == Phase::kClosed) return false;
  const std::vector<TripResetAck> acks = ctx_.acks.Drain();
  if (acks.empty()) return false;
  for (const TripResetAck& ack : acks) {
    if (ack.acknowledgedPgn != kTripResetPgn) continue;
    // Creates the entry if there is none, so an answer from an address without a row is kept and
    // shows once that address is listed.
    Status& status = status_[ack.sourceAddress];
    status.text = ack.text;
    // A control byte that is neither value changes the text but leaves the colour as it was.
    if (ack.controlByte == kAckControl) status.background = kPageGreen;
    if (ack.controlByte == kNakControl) status.background = kPageRed;
  }
  // Every acknowledgement rewrites the rows from a fresh address list.
  ctx_.store.BuildSaList();
  RebuildRows();
  return true;
}

// May be called more than once; the destructor relies on that after an explicit close. Answers
// still queued are dropped.
void TripResetController::Close() {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kClosed;
  ctx_.state.TripResetActive = false;
  ctx_.acks.Clear();
}

}  // namespace qbx::diagnostics
