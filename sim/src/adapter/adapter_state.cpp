/*
 * Holds what the simulated adapter remembers between frames: a timer that can pause, the mailboxes
 * in use and the state a reset blanks. The timer stores no running count but works it out from a
 * base and a start time, so its callers pass in the current time. Mailboxes live in pools keyed by
 * pool number and direction, and PoolOf turns a link type into that number before the other calls.
 */
#include "adapter_state.h"

#include <algorithm>

namespace qbx::sim {

void AdapterTimer::Restart(qbx::plat::Millis now) {
  base_ = 0;
  since_ = now;
  paused_ = false;
}

// With base 100 set at 1000 ms, the value at 1250 ms is 350.
std::uint32_t AdapterTimer::Value(qbx::plat::Millis now) const {
  if (paused_) return base_;
  // A clock swapped under a running engine must not make the timer go back.
  const qbx::plat::Millis elapsed = std::max<qbx::plat::Millis>(now - since_, 0);
  return base_ + static_cast<std::uint32_t>(elapsed);
}

// Leaves a paused timer paused: it then stands at the new value until Resume.
void AdapterTimer::Set(std::uint32_t value, qbx::plat::Millis now) {
  base_ = value;
  since_ = now;
}

void AdapterTimer::Pause(qbx::plat::Millis now) {
  if (paused_) return;
  // Must come before the flag is set, because Value returns the old base once the timer is paused.
  base_ = Value(now);
  paused_ = true;
}

void AdapterTimer::Resume(qbx::plat::Millis now) {
  if (!paused_) return;
  // Counting starts again from now, so the paused time is left out. On a running timer this would
  // lose the time since the last start, hence the early return.
  since_ = now;
  paused_ = false;
}

std::optional<int> MailboxPools::PoolOf(std::uint8_t linkType) {
  switch (linkType) {
    case 1:
    case 11:
      return 1;  // one J1708 table pair in the driver
    case 12:
    case 13:
      return 12;  // one 12/13 table pair in the driver
    case 2:
    case 3:
    case 7:
    case 14:
    case 15:
    case 8:
    case 9:
    case 16:
    case 17:
      return linkType;
    default:
      return std::nullopt;
  }
}

// Takes the lowest free number, so with 0 to 2 in use, freeing 1 makes 1 the next one given out. A
// full pool gives nothing.
std::optional<std::uint8_t> MailboxPools::Allocate(int pool, bool transmit, MailboxSlot slot) {
  Pool& p = pools_[{pool, transmit}];
  for (int i = 0; i < kSize; ++i) {
    if (!p[i]) {
      p[i] = std::move(slot);
      return static_cast<std::uint8_t>(i);
    }
  }
  return std::nullopt;
}

bool MailboxPools::Free(int pool, bool transmit, std::uint8_t number) {
  if (number >= kSize) return false;
  auto it = pools_.find({pool, transmit});
  if (it == pools_.end() || !it->second[number]) return false;
  it->second[number].reset();
  return true;
}

MailboxSlot* MailboxPools::Find(int pool, bool transmit, std::uint8_t number) {
  if (number >= kSize) return nullptr;
  auto it = pools_.find({pool, transmit});
  if (it == pools_.end() || !it->second[number]) return nullptr;
  return &*it->second[number];
}

const MailboxSlot* MailboxPools::Find(int pool, bool transmit, std::uint8_t number) const {
  if (number >= kSize) return nullptr;
  auto it = pools_.find({pool, transmit});
  if (it == pools_.end() || !it->second[number]) return nullptr;
  return &*it->second[number];
}

int MailboxPools::InUse(int pool, bool transmit) const {
  auto it = pools_.find({pool, transmit});
  if (it == pools_.end()) return 0;
  return static_cast<int>(std::count_if(it->second.begin(), it->second.end(),
                                        [](const auto& s) { return s.has_value(); }));
}

void AdapterState::Reset(qbx::plat::Millis now) {
  timer.Restart(now);
  timerInterrupt.enabled = false;
  // Counted on, not zeroed, so a number from before the reset does not come back.
  ++timerInterrupt.generation;
  mailboxes.Clear();
  dataLinks.clear();
  displays = {};
  baudCode = 0;
  inLoader = false;
  ++resets;
  EndTransportSessions();
}

void AdapterState::EndTransportSessions() {
  // The entries stay in the map; only their sessions end.
  for (auto& [network, transport] : transports) transport.Reset();
}

bool IsCanLinkType(std::uint8_t t) {
  return t == 3 || t == 7 || t == 14 || t == 15;
}
bool IsExtCanLinkType(std::uint8_t t) {
  return t == 8 || t == 9 || t == 16 || t == 17;
}

bool IsKnownLinkType(std::uint8_t t) {
  return t == 1 || t == 2 || IsCanLinkType(t) || IsExtCanLinkType(t) || t == 11 || t == 12 ||
         t == 13 || t == 48 || t == 80;
}

}  // namespace qbx::sim
