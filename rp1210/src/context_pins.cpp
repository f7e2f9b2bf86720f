#include "context_pins.h"

#include "qbx/platform/clock.h"
#include "receive_batch.h"

namespace qbx::rp1210 {

void ContextPins::Register(std::uint64_t id, DeviceContext& ctx) {
  RankedLock lock(mutex_);
  Live& live = live_[id];
  live.ctx = &ctx;
  live.pins = 0;
  live.retired = false;
}

void ContextPins::Retire(std::uint64_t id) {
  RankedLock lock(mutex_);
  if (const auto it = live_.find(id); it != live_.end()) it->second.retired = true;
}

void ContextPins::AwaitUnpinned(std::uint64_t id) {
  // The caller's own dispatcher batch must not be among the pins waited for.
  DropBatchPins();
  RankedLock lock(mutex_);
  plat::CurrentClock().WaitUntil(unpinned_, lock.Native(), plat::kForever, [&] {
    const auto it = live_.find(id);
    return it == live_.end() || it->second.pins == 0;
  });
  live_.erase(id);
}

DeviceContext* ContextPins::Pin(const void* userValue, const std::atomic<bool>** retired) {
  RankedLock lock(mutex_);
  const auto it = live_.find(IdOf(userValue));
  if (it == live_.end() || it->second.retired) return nullptr;
  ++it->second.pins;
  // A map's element stays where it is until erased, which waits for the pins.
  if (retired != nullptr) *retired = &it->second.retired;
  return it->second.ctx;
}

void ContextPins::Unpin(std::uint64_t id) {
  RankedLock lock(mutex_);
  const auto it = live_.find(id);
  // Only a retired context's release waits for its pins to drain.
  if (it != live_.end() && --it->second.pins == 0 && it->second.retired) unpinned_.notify_all();
}

ContextPin::ContextPin(const void* userValue)
    : id_(ContextPins::IdOf(userValue)), ctx_(Pins().Pin(userValue)) {}

ContextPin::~ContextPin() {
  if (ctx_ != nullptr) Pins().Unpin(id_);
}

}  // namespace qbx::rp1210
