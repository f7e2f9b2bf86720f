#pragma once
// What the standard and Ext mailbox exports share: finding a caller's record in
// the link's tables, the locking around a load, and how a load's transaction
// ends.
#include <cstdint>
#include <mutex>
#include <span>

#include "qbx/driver/link_state.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/status.h"
#include "record_flags.h"

namespace qbx::driver::detail {

// The record check, by address first: a pointer that is not exactly an entry of
// one of `tables` is never read. Then the mailbox must be loaded (9) and the
// entry must be the one its link type, direction and number name (6).
template <typename Record, typename TableOf>
DriverStatus CheckRecordIn(std::span<std::array<Record, kMailBoxesPerTable>* const> tables,
                           const Record* record, TableOf tableOf) {
  if (record == nullptr) return kNotMailBoxRecord;
  const auto address = reinterpret_cast<std::uintptr_t>(record);
  bool found = false;
  for (const auto* table : tables) {
    const auto first = reinterpret_cast<std::uintptr_t>(table->data());
    const auto end = first + sizeof(*table);
    if (address >= first && address < end && (address - first) % sizeof(Record) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return kNotMailBoxRecord;
  if (LoadFlag(record->inUse) == 0) return kMailBoxNotLoaded;
  if (record->number >= kMailBoxesPerTable) return kNotMailBoxRecord;
  auto* own = tableOf(record->linkType, record->transmit != 0);
  if (own == nullptr || &(*own)[record->number] != record) return kNotMailBoxRecord;
  return kSuccess;
}

// Held around a mailbox load. A transmit load first waits (bounded, going on
// either way) for the state mutex; then one load per link runs at a time. The
// decoder's handling of that mailbox's transmit completion, release and link
// events awaits the end of the load, when the record is filled.
class LoadScope {
 public:
  LoadScope(LinkState& state, bool transmit) : state_(state) {
    if (transmit) stateLocked_ = state.objects->stateMutex.TryLockFor(state.config.responseTimeout);
    load_ = std::unique_lock<std::mutex>(state.objects->loadLock);
    ClearLoadingMailBox(state);
  }
  ~LoadScope() {
    ClearLoadingMailBox(state_);
    load_.unlock();
    if (stateLocked_) state_.objects->stateMutex.unlock();
  }
  LoadScope(const LoadScope&) = delete;
  LoadScope& operator=(const LoadScope&) = delete;

 private:
  LinkState& state_;
  bool stateLocked_ = false;
  std::unique_lock<std::mutex> load_;
};

// How a load's transaction ends. kSuccess with the adapter's number (0-15);
// otherwise the load's answer, with `clearAddress` set when the adapter
// acknowledged without a valid number (the block's record address becomes 0).
struct LoadEnd {
  DriverStatus result;
  std::uint8_t number;
  bool clearAddress;
};
LoadEnd EndOfLoad(LinkState& state, DriverStatus transaction);


// What an update does with the record's data: it goes out unless it lies in the
// adapter buffer and the record leaves it out (then the data flag is cleared in
// the flags sent); it is kept in the record too without transport, and always by
// the asynchronous form. The caller may have changed the length: it must fit the
// record where it is kept (the frame is checked when it is built).
struct UpdateDataPlan {
  bool send = false;
  bool keep = false;
};

template <typename Record, typename Flags>
DriverStatus PlanUpdateData(const Record& r, Flags flags, bool async, Flags& sentFlags,
                            UpdateDataPlan& plan) {
  sentFlags = flags;
  plan = {};
  if ((flags & kUpdateData) == 0) return kSuccess;
  const bool transport = r.transportFlag != 0;
  if (transport && r.omitData != 0) {
    sentFlags = static_cast<Flags>(flags & ~static_cast<Flags>(kUpdateData));
    return kSuccess;
  }
  plan.send = true;
  plan.keep = !transport || async;
  if (r.length > 0 && r.buffer == nullptr) return kBadLength;
  if (plan.keep && r.length > sizeof r.data) return kBadLength;
  return kSuccess;
}

}  // namespace qbx::driver::detail
