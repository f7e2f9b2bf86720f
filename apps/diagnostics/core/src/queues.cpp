/*
 * Holds decoder output under a mutex until another part of the program collects it. The two queues
 * are bounded and drop their oldest entry when full, while the lamp state keeps just the latest
 * bytes per source address.
 */
#include "qbx/diagnostics/decoder_context.h"
#include "qbx/diagnostics/diag_state.h"

namespace qbx::diagnostics {

void StatusLineQueue::ShowStatus(std::string_view line) {
  std::lock_guard lock(mutex_);
  // Without this test a capacity of 0 would reach pop_front on an empty queue. With capacity 3,
  // adding D to A, B, C leaves B, C, D.
  if (capacity_ == 0) return;
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.emplace_back(line);
}

std::vector<std::string> StatusLineQueue::Drain() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()),
                               std::make_move_iterator(lines_.end()));
  // Moving the strings out leaves emptied elements behind, so they must be removed under the same
  // lock.
  lines_.clear();
  return out;
}

void TripResetAckQueue::Push(TripResetAck ack) {
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  if (acks_.size() >= capacity_) acks_.pop_front();
  acks_.push_back(std::move(ack));
}

std::vector<TripResetAck> TripResetAckQueue::Drain() {
  std::lock_guard lock(mutex_);
  std::vector<TripResetAck> out(std::make_move_iterator(acks_.begin()),
                                std::make_move_iterator(acks_.end()));
  acks_.clear();
  return out;
}

void TripResetAckQueue::Clear() {
  std::lock_guard lock(mutex_);
  acks_.clear();
}

void J1939LampState::Record(std::uint8_t sourceAddress, LampBytes bytes) {
  std::lock_guard lock(mutex_);
  lamps_[sourceAddress] = bytes;
}

std::optional<LampBytes> J1939LampState::Of(std::uint8_t sourceAddress) const {
  std::lock_guard lock(mutex_);
  const auto it = lamps_.find(sourceAddress);
  if (it == lamps_.end()) return std::nullopt;
  return it->second;
}

std::map<std::uint8_t, LampBytes> J1939LampState::Snapshot() const {
  std::lock_guard lock(mutex_);
  return lamps_;
}

void J1939LampState::Clear() {
  std::lock_guard lock(mutex_);
  lamps_.clear();
}

}  // namespace qbx::diagnostics
