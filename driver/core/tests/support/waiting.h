#pragma once
// Waiting in tests for what other threads do: a condition polled in real time,
// and a list of things that happened, in order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qbx::driver::testing {

// Polls (real time) until pred holds; false after the time-out.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds within = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A list of things that happened on other threads, in order.
template <typename T>
class Log {
 public:
  void Add(T item) {
    {
      std::lock_guard<std::mutex> lock(m_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  bool Await(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, within, [&] { return items_.size() >= n; });
  }
  std::vector<T> Items() const {
    std::lock_guard<std::mutex> lock(m_);
    return items_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    items_.clear();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

}  // namespace qbx::driver::testing
