#include "counting_reader.h"

#include <chrono>

#include "qbx/platform/byte_order.h"

namespace qbx::bench {

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CountingReader::CountingReader(rp1210::ReadMessageFn read, short client, bool timeLag,
                               bool keepDelays)
    : read_(read), client_(client), timeLag_(timeLag || keepDelays), keepDelays_(keepDelays) {
  // Room for a long window at 40,000 a second: no copy in the middle of one.
  if (keepDelays_) delays_.reserve(std::size_t{1} << 20);
  thread_ = std::thread([this] { Run(); });
}

CountingReader::~CountingReader() {
  Stop();
}

void CountingReader::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool CountingReader::CaughtUp(const std::map<int, std::uint32_t>& fired) {
  std::lock_guard<std::mutex> lk(m_);
  for (const auto& [source, n] : fired) {
    auto it = next_.find(source);
    if (it == next_.end() || static_cast<std::int32_t>(it->second - n) < 0) return false;
  }
  return true;
}

long CountingReader::Missing(const std::map<int, std::uint32_t>& to) {
  std::lock_guard<std::mutex> lk(m_);
  long missing = 0;
  for (const auto& [source, n] : to) {
    auto it = next_.find(source);
    if (it == next_.end()) continue;
    const auto behind = static_cast<std::int32_t>(n - it->second);
    if (behind > 0) missing += behind;
  }
  return missing;
}

double CountingReader::TakeLag() {
  std::lock_guard<std::mutex> lk(m_);
  const double mean = lagCount_ > 0 ? lagSum_ / static_cast<double>(lagCount_) : 0;
  lagSum_ = 0;
  lagCount_ = 0;
  return mean;
}

std::vector<float> CountingReader::TakeDelays() {
  std::vector<float> taken;
  taken.reserve(delays_.capacity());  // the reader's next ones go into this room
  std::lock_guard<std::mutex> lk(m_);
  taken.swap(delays_);
  return taken;
}

void CountingReader::Run() {
  char buffer[64];
  while (!stop_.load()) {
    const short n = read_(client_, buffer, sizeof buffer, 1);
    if (n == -rp1210::kErrRxQueueFull) {
      ++overflows_;
      continue;
    }
    if (n <= 0) {
      if (n != 0) return;  // disconnected
      continue;
    }
    if (static_cast<std::size_t>(n) < kDataOffset + 4) continue;
    Count(reinterpret_cast<const std::uint8_t*>(buffer));
  }
}

void CountingReader::Count(const std::uint8_t* b) {
  // Taken first: the delay ends where the read returned.
  const double now = timeLag_ ? NowMs() : 0;
  const int source = b[kSourceOffset];
  const std::uint32_t count = plat::Le32(b + kDataOffset);
  std::lock_guard<std::mutex> lk(m_);
  auto [it, first] = next_.try_emplace(source, count);
  if (!first && it->second != count) {
    const auto skipped = static_cast<std::int32_t>(count - it->second);
    if (skipped > 0) gaps_ += skipped;
  }
  it->second = count + 1;
  delivered_.fetch_add(1, std::memory_order_relaxed);
  if (!timeLag_) return;
  // The read format's timestamp: milliseconds of the adapter, most
  // significant byte first.
  const double lag = now - static_cast<double>(plat::Be32(b));
  if (!haveBase_) {
    base_ = lag;
    haveBase_ = true;
  }
  if (keepDelays_) delays_.push_back(static_cast<float>(lag - base_));
  lagSum_ += lag - base_;
  ++lagCount_;
}

}  // namespace qbx::bench
