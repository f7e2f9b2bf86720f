/*
 * Lets other threads look into a running engine: logs, counters and state are read under the
 * engine's lock and handed out as copies, so a result stays as it was while the engine goes on.
 * The lock counts its waiters, which lets a query in between two pieces of the engine's work. To
 * see the outcome of a command, wait in AwaitIdle first, then read; ClearLog starts the counts
 * afresh between two phases.
 */
#include <chrono>
#include <thread>

#include "engine_impl.h"
#include "qbx/platform/byte_order.h"

// What tests read back from the engine: its logs, counters and state.
namespace qbx::sim {

std::vector<PcFrame> AdapterEngine::Received() const {
  std::lock_guard lk(impl_->m);
  return {impl_->received.begin(), impl_->received.end()};
}

int AdapterEngine::Count(std::uint8_t code) const {
  std::lock_guard lk(impl_->m);
  // Looked up with find, since operator[] would add an entry for a code that was never counted.
  auto it = impl_->counts.find(code);
  return it == impl_->counts.end() ? 0 : it->second;
}

int AdapterEngine::BadFrames() const {
  std::lock_guard lk(impl_->m);
  return impl_->badFrames;
}

int AdapterEngine::Duplicates() const {
  std::lock_guard lk(impl_->m);
  return impl_->duplicates;
}

int AdapterEngine::DroppedWhileDeaf() const {
  std::lock_guard lk(impl_->m);
  return impl_->deafDrops;
}

std::vector<std::vector<std::uint8_t>> AdapterEngine::Sent() const {
  std::lock_guard lk(impl_->m);
  return {impl_->sent.begin(), impl_->sent.end()};
}

void AdapterEngine::ClearLog() {
  // Everything is cleared under one lock, so no frame can be logged halfway through. The handlers'
  // EngineCounters and the adapter's state keep their values.
  std::lock_guard lk(impl_->m);
  impl_->received.clear();
  impl_->counts.clear();
  impl_->sent.clear();
  impl_->lastWire.clear();
  impl_->badFrames = 0;
  impl_->duplicates = 0;
  impl_->deafDrops = 0;
}

// Polls, taking the lock anew on each pass so that the engine can work in between. Entries due
// later do not count: a reply held back by a delay may still be to come after a true result. The
// state is checked before the clock, so even a timeout of 0 gets one look.
bool AdapterEngine::AwaitIdle(int realTimeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  for (;;) {
    {
      std::lock_guard lk(impl_->m);
      if (!impl_->running) return true;  // nothing will change
      if (impl_->inbox.empty() && !impl_->busy && !impl_->DueNow()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int AdapterEngine::MailboxesInUse(std::uint8_t linkType, bool transmit) const {
  std::lock_guard lk(impl_->m);
  const auto pool = MailboxPools::PoolOf(linkType);
  return pool ? impl_->state.mailboxes.InUse(*pool, transmit) : 0;
}

std::optional<MailboxSetup> AdapterEngine::MailboxState(std::uint8_t linkType, bool transmit,
                                                        std::uint8_t number) const {
  std::lock_guard lk(impl_->m);
  const auto pool = MailboxPools::PoolOf(linkType);
  if (!pool) return std::nullopt;
  const MailboxSlot* slot = impl_->state.mailboxes.Find(*pool, transmit, number);
  if (slot == nullptr) return std::nullopt;
  return slot->setup;
}

DataLinkInfo AdapterEngine::DataLinkState(std::uint8_t linkType) const {
  std::lock_guard lk(impl_->m);
  DataLinkInfo info;
  const auto& links = impl_->state.dataLinks;
  auto it = links.find(linkType);
  if (it == links.end()) return info;
  const DataLink& link = it->second;
  info.initialised = link.mode == DataLink::Mode::kInitialised;
  info.disabled = link.mode == DataLink::Mode::kDisabled;
  info.params = link.params;
  info.stored = link.stored;
  info.transportMode = link.transportMode;
  info.protocolConfig = link.protocolConfig;
  const auto& t = link.transportConfig;
  // The 16-bit values are little-endian from offset 0, so values[3] is read from bytes 6 and 7. A
  // shorter configuration is not decoded at all.
  if (t.size() >= 20) {
    TransportProtocolValues values;
    for (std::size_t i = 0; i < values.values.size(); ++i) {
      values.values[i] = plat::Le16(t.data() + 2 * i);
    }
    values.byteA = t[18];
    values.byteB = t[19];
    info.transportProtocol = values;
  }
  return info;
}

std::uint32_t AdapterEngine::TimerValue() const {
  std::lock_guard lk(impl_->m);
  return impl_->state.timer.Value(plat::Now());
}

int AdapterEngine::MalformedLoads() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.malformedLoads;
}

int AdapterEngine::UnknownMailboxCommands() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.unknownMailboxCommands;
}

int AdapterEngine::DroppedMailboxFrames() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.droppedMailboxFrames;
}

std::vector<std::uint8_t> AdapterEngine::Buffer() const {
  std::lock_guard lk(impl_->m);
  // Only the copy is cut or padded with zeros to the announced size; the engine's own buffer stays
  // as it is.
  std::vector<std::uint8_t> copy = impl_->state.buffer;
  copy.resize(static_cast<std::size_t>(impl_->config.EffectiveBufferSize()), 0);
  return copy;
}

bool AdapterEngine::InLoader() const {
  std::lock_guard lk(impl_->m);
  return impl_->state.inLoader;
}

AdapterConfig& AdapterEngine::Config() {
  return impl_->config;
}

// The edit runs with the engine's lock held, and that lock is not recursive: calling a locking
// method of the engine from it would block the thread on itself.
void AdapterEngine::UpdateConfig(const std::function<void(AdapterConfig&)>& edit) {
  std::lock_guard lk(impl_->m);
  edit(impl_->config);
}

Framing AdapterEngine::GetFraming() const {
  return impl_->framing;
}

}  // namespace qbx::sim
