#pragma once
// What the parts of a device context (its transmit queue, its receive
// mailboxes) need of it: its binding, its adapter, its data link, its
// standing mailboxes and its lock. The context itself (device_context.h)
// holds these parts around this core.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "adapter_access.h"
#include "formats.h"
#include "lock_rank.h"
#include "qbx/driver/driver_records.h"
#include "selector_binding.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

// The driver copies at most its record data (2048 bytes) into a receive
// buffer, so the receive area can hold whatever a misbehaving adapter reports.
inline constexpr std::size_t kReceiveAreaSize = driver::kStandardDataSize;

struct ContextCore {
  ContextCore(std::uint64_t contextId, const ConnectInfo& connect) : id(contextId), info(connect) {}
  ContextCore(const ContextCore&) = delete;
  ContextCore& operator=(const ContextCore&) = delete;

  // What the driver gets as the user value of this context's mailboxes.
  void* UserValue() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
  int InterfaceLevel() const { return adapter->version.interfaceLevel; }
  bool LargeBuffer() const { return adapter->version.largeBuffer; }

  // One call into the selector for this context's adapter: fn(entries, handle).
  template <typename Fn>
  auto Call(const char* entry, Fn&& fn) {
    return CallAdapter(*adapter, entry,
                       [&](std::uint16_t handle) { return fn(selector.Entries(), handle); });
  }

  const std::uint64_t id;
  ConnectInfo info;

  SelectorLibrary selector;
  std::shared_ptr<AdapterLine> adapter;
  ProtocolKind kind = ProtocolKind::kJ1939;
  std::uint8_t linkCode = 0;
  bool noTimestamp = false;
  bool keepTimestampOrder = false;  // "REVERSE_TIMESTAMP" device

  // Standing transmit mailboxes (interface level below 5); set under the
  // context lock, as a rebuild after an adapter reset loads them again.
  driver::MailBoxRecord* standingTransmit = nullptr;
  driver::MailBoxRecord* standingStandard = nullptr;  // CAN standard frames
  driver::MailBoxRecord* standingClaim = nullptr;     // J1939 address claims

  // Where the driver copies received data before it calls back.
  alignas(8) std::uint8_t receiveArea[kReceiveAreaSize]{};

  // The transmit queue, the mailbox lists and the worker's jobs. Held for
  // memory work only, never across a driver call.
  RankedMutex lock{LockRank::kContext, "context"};
};

}  // namespace qbx::rp1210
