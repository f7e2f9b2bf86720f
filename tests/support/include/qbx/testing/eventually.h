#pragma once
// Waiting in tests for what another thread or process makes true. Header-only.
#include <chrono>
#include <thread>

namespace qbx::testing {

// Polls pred (real time) every poll interval until it holds or limit passes:
// whether it held. The limit only bounds a failing test's wait; a longer poll
// suits a pred that asks another process.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace qbx::testing
