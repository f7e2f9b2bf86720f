/*
 * Drains an RP1210 client on a thread of its own and follows a running 32-bit counter for each
 * source address, to tell a benchmark what was delivered, skipped or is still due, and how late it
 * came. Construction starts the thread, and each message that is long enough passes from the read
 * loop to the counting step. The query methods compare the next expected counters with the
 * caller's totals. Only the reader thread writes the counters, which are atomics; the list of
 * delays is shared under a mutex.
 */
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
  // Started last, when the members it uses are set and the room is reserved.
  thread_ = std::thread([this] { Run(); });
}

CountingReader::~CountingReader() {
  Stop();
}

void CountingReader::Stop() {
  stop_ = true;
  // Waits for the read in progress, since the flag is checked only between reads. A second call
  // finds nothing to join.
  if (thread_.joinable()) thread_.join();
}

bool CountingReader::CaughtUp(const std::map<int, std::uint32_t>& fired) {
  for (const auto& [source, n] : fired) {
    const auto at = static_cast<std::size_t>(source & 0xFF);
    if (!seen_[at].load(std::memory_order_acquire)) return false;
    // The signed difference survives wraparound: next 2 against n 0xFFFFFFFF gives 3, so that
    // source has caught up.
    if (static_cast<std::int32_t>(next_[at].load(std::memory_order_relaxed) - n) < 0) return false;
  }
  return true;
}

long CountingReader::Missing(const std::map<int, std::uint32_t>& to) {
  long missing = 0;
  for (const auto& [source, n] : to) {
    const auto at = static_cast<std::size_t>(source & 0xFF);
    // A source not heard from yet adds nothing here, though CaughtUp returns false for it.
    if (!seen_[at].load(std::memory_order_acquire)) continue;
    const auto behind = static_cast<std::int32_t>(n - next_[at].load(std::memory_order_relaxed));
    if (behind > 0) missing += behind;
  }
  return missing;
}

double CountingReader::TakeLag() {
  // One caller at a time (the benchmark's thread).
  const long count = lagCount_.load(std::memory_order_acquire);
  const long long sum = lagSumUs_.load(std::memory_order_relaxed);
  const long n = count - lagCountTaken_;
  const double mean = n > 0 ? static_cast<double>(sum - lagSumTaken_) / 1000.0 / static_cast<double>(n) : 0;
  lagCountTaken_ = count;
  lagSumTaken_ = sum;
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
      // A full queue was counted above and reading went on; another error ends the thread.
      if (n != 0) return;  // disconnected
      continue;
    }
    if (static_cast<std::size_t>(n) < kDataOffset + 4) continue;
    Count(reinterpret_cast<const std::uint8_t*>(buffer));
  }
}

void CountingReader::Count(const std::uint8_t* b) {
  // Every delay is kept, or one in kLagSample followed: the clock is read
  // first, where the read returned.
  const bool timed = keepDelays_ || (timeLag_ && ++untimed_ == kLagSample);
  if (timed) untimed_ = 0;
  const double now = timed ? NowMs() : 0;
  const auto source = static_cast<std::size_t>(b[kSourceOffset]);
  const std::uint32_t count = plat::Le32(b + kDataOffset);
  const bool seen = seen_[source].load(std::memory_order_relaxed);
  if (seen) {
    // Expecting 5 and getting 8 adds 3 gaps; a repeated counter gives a negative number and adds
    // none.
    const auto skipped =
        static_cast<std::int32_t>(count - next_[source].load(std::memory_order_relaxed));
    if (skipped > 0) gaps_.fetch_add(skipped, std::memory_order_relaxed);
  }
  next_[source].store(count + 1, std::memory_order_relaxed);
  // Released after next_ is stored, so whoever sees the flag also sees a valid counter.
  if (!seen) seen_[source].store(true, std::memory_order_release);
  delivered_.store(delivered_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (!timed) return;
  // The read format's timestamp: milliseconds of the adapter, most
  // significant byte first.
  const double lag = now - static_cast<double>(plat::Be32(b));
  // The two clocks have unrelated zeros, so the first timed difference becomes the base: 1000
  // first and 1005 later means 5 ms.
  if (!haveBase_) {
    base_ = lag;
    haveBase_ = true;
  }
  if (keepDelays_) {
    std::lock_guard<std::mutex> lk(m_);
    delays_.push_back(static_cast<float>(lag - base_));
  }
  // The only writer: plain stores, released by the count.
  lagSumUs_.store(lagSumUs_.load(std::memory_order_relaxed) +
                      static_cast<long long>((lag - base_) * 1000.0),
                  std::memory_order_relaxed);
  lagCount_.store(lagCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace qbx::bench
