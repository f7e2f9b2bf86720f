#pragma once
// One RP1210 client's reading thread for the receive benchmarks: blocking
// reads as fast as it can, each message's node counter checked against the
// one before it from the same node, and optionally the delay of each
// delivery behind the adapter's timestamp. Its CPU counts as the stack's, so
// its bookkeeping takes no lock a message: the reading thread alone writes
// it, and the others read it through atomics.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::bench {

// Milliseconds of the monotonic clock, the one the simulator stamps by.
double NowMs();

class CountingReader {
 public:
  // Where the flooded bus's messages keep their source and their counter.
  static constexpr std::size_t kSourceOffset = 8;
  static constexpr std::size_t kDataOffset = 10;

  // timeLag: follow the delays (the first client of a benchmark only);
  // keepDelays: keep each one too.
  CountingReader(rp1210::ReadMessageFn read, short client, bool timeLag, bool keepDelays = false);
  ~CountingReader();
  CountingReader(const CountingReader&) = delete;
  CountingReader& operator=(const CountingReader&) = delete;
  void Stop();

  long Delivered() const { return delivered_.load(); }
  // Reads that answered -139.
  long Overflows() const { return overflows_.load(); }
  // Messages missing between two that arrived.
  long Gaps() const { return gaps_.load(); }
  // Whether every node's counter has reached `fired` (the next expected value
  // at least that).
  bool CaughtUp(const std::map<int, std::uint32_t>& fired);
  // Messages of the nodes up to `to` (the counters at a moment) not read when
  // the drain ended: lost at the tail.
  long Missing(const std::map<int, std::uint32_t>& to);
  // Lag of delivery behind the adapter's timestamps in ms, relative to the
  // first message timed (the mean of those timed since the last call: one in
  // kLagSample, without keepDelays).
  double TakeLag();
  // With keepDelays, each delivery since the last call: the read's return
  // less the adapter's timestamp in ms, less the same of the first delivery
  // (the simulator's timer starts at a moment of its own; it stamps whole
  // milliseconds).
  std::vector<float> TakeDelays();

 private:
  void Run();
  void Count(const std::uint8_t* b);

  rp1210::ReadMessageFn read_;
  short client_;
  bool timeLag_;
  bool keepDelays_;
  // The reading thread's clock reads count as the stack's CPU: a sample of
  // the messages tells the lag as well.
  static constexpr int kLagSample = 16;
  int untimed_ = kLagSample - 1;
  std::atomic<bool> stop_{false};
  std::atomic<long> delivered_{0};
  std::atomic<long> overflows_{0};
  std::atomic<long> gaps_{0};
  // By source address: the counter expected next, once one came.
  std::array<std::atomic<std::uint32_t>, 256> next_{};
  std::array<std::atomic<bool>, 256> seen_{};
  bool haveBase_ = false;
  double base_ = 0;
  // Running sums of the lags since the start (microseconds) and of their
  // count; TakeLag keeps what it took last.
  std::atomic<long long> lagSumUs_{0};
  std::atomic<long> lagCount_{0};
  long long lagSumTaken_ = 0;
  long lagCountTaken_ = 0;
  std::mutex m_;  // delays_
  std::vector<float> delays_;
  std::thread thread_;
};

}  // namespace qbx::bench
