#pragma once
// Waiting in tests for what another thread or process makes true. Header-only.
#include <chrono>
#include <thread>

namespace qbx::testing {

// Polls pred (real time) every millisecond until it holds or limit passes:
// whether it held. The limit only bounds a failing test's wait.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qbx::testing
