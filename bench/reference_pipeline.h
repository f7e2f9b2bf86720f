#pragma once
// The receive benchmark's reference: a pipeline of the stack's shape, fed as
// the stack is fed, measured beside it.
//
// A writer (the adapter's side, not counted), a process of its own as the
// simulator is, sends `senders` frames of a mailbox frame's size every
// millisecond over a Unix socket, packed as a
// served adapter packs them: the frames due at one moment in writes of up to
// 512 bytes. A reader receives each write and hands every frame in it to each
// of `clients` consumer threads, one hand-off (lock, queue, notify) per frame;
// each consumer takes frames one by one, as a client reads messages. CPU
// counted: the reader's and the consumers'.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace qbx::bench {

// CPU seconds the thread used so far.
double ThreadCpuSeconds(std::thread& t);

class ReferencePipeline {
 public:
  static constexpr std::size_t kFrameSize = 24;
  static constexpr std::size_t kTransferSize = 512;

  ReferencePipeline(int senders, int clients);
  ~ReferencePipeline();
  ReferencePipeline(const ReferencePipeline&) = delete;
  ReferencePipeline& operator=(const ReferencePipeline&) = delete;

  // The reader's and the consumers' CPU.
  double CpuSeconds();
  // Frames the consumers took so far.
  long Consumed() const;

 private:
  struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::array<std::uint8_t, kFrameSize>> items;
    bool stop = false;
    std::atomic<long> consumed{0};
    std::thread thread;
  };

  void Write(int fd) const;
  void Read();
  static void Consume(Queue& q);

  int senders_;
  int fds_[2] = {-1, -1};
  int writerPid_ = -1;
  std::thread reader_;
  std::deque<Queue> queues_;
};

}  // namespace qbx::bench
