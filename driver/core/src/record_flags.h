#pragma once
// The one-byte flags of a mailbox record that callers' threads and the decoder
// hand each other (in use, query in progress, answer mask, updated): accessed
// atomically, so a record filled by one thread is seen whole by the other once
// it reads the flag that publishes it.
#include <atomic>
#include <cstdint>

namespace qbx::driver::detail {

inline std::uint8_t LoadFlag(const std::uint8_t& flag) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(flag))
      .load(std::memory_order_acquire);
}

inline void StoreFlag(std::uint8_t& flag, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(flag).store(value, std::memory_order_release);
}

}  // namespace qbx::driver::detail
