/*
 * Plays a J1708 unit that answers requests for the parameters it holds and can be told to clear
 * its codes. Receive walks the parameters of each message, and Answer looks a requested one up and
 * sends it after a delay. Start undoes an earlier clearing.
 */
#include "qbx/sim/j1708_responder.h"

#include <utility>

namespace qbx::sim {

namespace j1587 {

bool DataFits(std::uint8_t pid, const std::vector<std::uint8_t>& data) {
  if (pid < kFirstTwoBytePid) return data.size() == 1;
  if (pid < kFirstCountedPid) return data.size() == 2;
  // Counted data begins with the number of bytes that follow: 02 AA BB fits, 02 AA does not.
  if (pid < kEscapePid) return !data.empty() && data[0] == data.size() - 1;
  return false;
}

}  // namespace j1587

void J1708Responder::Start(BusContext&) {
  codesCleared_ = false;
}

// Walks the parameters of the message (MID first) by the lengths their PIDs
// give; a parameter that would run past the end stops the walk.
void J1708Responder::Receive(BusContext& bus, const BusMessage& message) {
  const std::vector<std::uint8_t>& d = message.data;
  std::size_t i = 1;
  while (i < d.size()) {
    const std::uint8_t pid = d[i];
    std::size_t size = 0;
    if (pid < j1587::kFirstTwoBytePid) {
      size = 2;
    } else if (pid < j1587::kFirstCountedPid) {
      size = 3;
    } else if (pid < j1587::kEscapePid && i + 1 < d.size()) {
      // The PID and the count byte make the 2, so a count of 3 gives a size of 5.
      size = static_cast<std::size_t>(d[i + 1]) + 2;
    } else {
      return;
    }
    if (i + size > d.size()) return;
    if (pid == j1587::kRequestPid) Answer(bus, d[i + 1]);
    // The MID that is to clear its codes stands at d[i + 2]; size > 2 makes sure that byte is
    // there.
    if (pid == j1587::kClearPid && config_.clearsCodes && size > 2 && d[i + 2] == config_.mid) {
      codesCleared_ = true;
    }
    i += size;
  }
}

void J1708Responder::Answer(BusContext& bus, std::uint8_t pid) {
  auto held = config_.pids.find(pid);
  if (held == config_.pids.end()) return;
  {
    std::lock_guard lk(m_);
    ++answered_;
  }
  BusMessage answer;
  answer.priority = config_.priority;
  answer.data.push_back(config_.mid);
  answer.data.push_back(pid);
  // Decided when the request arrives, so a clearing during answerDelay does not change this
  // answer.
  if (pid == j1587::kCodesPid && codesCleared_) {
    answer.data.push_back(0x00);
  } else {
    answer.data.insert(answer.data.end(), held->second.begin(), held->second.end());
  }
  bus.After(config_.answerDelay,
            [answer = std::move(answer)](BusContext& b) { b.Transmit(answer); });
}

int J1708Responder::Answered() const {
  std::lock_guard lk(m_);
  return answered_;
}

}  // namespace qbx::sim
