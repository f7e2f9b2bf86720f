#pragma once
// Waiting in tests for what other threads do: a condition polled in real time,
// and a list of things that happened, in order.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "qbx/testing/eventually.h"

namespace qbx::driver::testing {

using qbx::testing::Eventually;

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
