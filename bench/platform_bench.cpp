// Costs of the platform primitives every adapter command goes through: an event
// hand-off between two threads (a command waking on its acknowledgement) and a
// recursive timed mutex taken without contention (the decoder's state mutex).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "qbx/platform/sync.h"

namespace {

using qbx::plat::Event;

void BM_EventPingPong(benchmark::State& state) {
  Event ping, pong;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    while (ping.Wait()) {
      if (stop) break;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  stop = true;
  ping.Set();
  peer.join();
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_RecursiveTimedMutexUncontended(benchmark::State& state) {
  qbx::plat::RecursiveTimedMutex m;
  for (auto _ : state) {
    m.TryLockFor(500);
    m.unlock();
  }
}
BENCHMARK(BM_RecursiveTimedMutexUncontended);

}  // namespace
