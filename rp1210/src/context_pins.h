#pragma once
// Which device contexts driver callbacks may still reach, and how many
// callbacks are inside each.
//
// The driver hands a callback the user value given with the mailbox: the
// context's id, never its address, so a late callback of a context already
// released finds nothing rather than freed memory. A callback pins the
// context for its duration; a release first retires the id (no new pins), and
// frees the context only once the pins have drained.
//
// A driver's dispatcher keeps its pins for the length of its batch of frames
// (receive_batch.h) and tests the retirement per message; a thread about to
// wait for pins first lets go of its own batch's.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <unordered_map>

#include "lock_rank.h"

namespace qbx::rp1210 {

struct DeviceContext;

class ContextPins {
 public:
  void Register(std::uint64_t id, DeviceContext& ctx);
  // No new pins of the context of id from here on.
  void Retire(std::uint64_t id);
  // After Retire: returns once no callback is inside the context of id, and
  // forgets it.
  void AwaitUnpinned(std::uint64_t id);
  // The live context of a user value, pinned; nullptr for none. retired, when
  // given, is pointed at the context's retirement mark, which stays valid
  // while the pin is held.
  DeviceContext* Pin(const void* userValue, const std::atomic<bool>** retired = nullptr);
  void Unpin(std::uint64_t id);

  static std::uint64_t IdOf(const void* userValue) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(userValue));
  }

 private:
  struct Live {
    DeviceContext* ctx = nullptr;
    int pins = 0;
    // Set under the mutex, read without it by pins held across a batch.
    std::atomic<bool> retired{false};
  };
  RankedMutex mutex_{LockRank::kContextPins, "context pins"};
  std::condition_variable unpinned_;
  std::unordered_map<std::uint64_t, Live> live_;
};

// A pin for the scope of one callback.
class ContextPin {
 public:
  explicit ContextPin(const void* userValue);
  ~ContextPin();
  ContextPin(const ContextPin&) = delete;
  ContextPin& operator=(const ContextPin&) = delete;
  explicit operator bool() const { return ctx_ != nullptr; }
  DeviceContext& operator*() const { return *ctx_; }
  DeviceContext* operator->() const { return ctx_; }

 private:
  std::uint64_t id_;
  DeviceContext* ctx_;
};

// The library's live contexts for callbacks (never destroyed, as Clients()).
inline ContextPins& Pins() {
  static ContextPins& pins = *new ContextPins;
  return pins;
}

}  // namespace qbx::rp1210
