#include "context_pins.h"

#include "device_context.h"
#include "qbx/platform/clock.h"

namespace qbx::rp1210 {

void ContextPins::Register(DeviceContext& ctx) {
  RankedLock lock(mutex_);
  live_[ctx.id] = &ctx;
}

void ContextPins::Retire(DeviceContext& ctx) {
  RankedLock lock(mutex_);
  live_.erase(ctx.id);
}

void ContextPins::AwaitUnpinned(DeviceContext& ctx) {
  RankedLock lock(mutex_);
  plat::CurrentClock().WaitUntil(unpinned_, lock.Native(), plat::kForever,
                                 [&] { return ctx.callbackPins == 0; });
}

DeviceContext* ContextPins::Pin(const void* userValue) {
  const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(userValue));
  RankedLock lock(mutex_);
  const auto it = live_.find(id);
  if (it == live_.end()) return nullptr;
  ++it->second->callbackPins;
  return it->second;
}

void ContextPins::Unpin(DeviceContext& ctx) {
  RankedLock lock(mutex_);
  if (--ctx.callbackPins == 0) unpinned_.notify_all();
}

ContextPin::ContextPin(const void* userValue) : ctx_(Pins().Pin(userValue)) {}

ContextPin::~ContextPin() {
  if (ctx_ != nullptr) Pins().Unpin(*ctx_);
}

ContextPins& Pins() {
  static ContextPins& pins = *new ContextPins;
  return pins;
}

}  // namespace qbx::rp1210
