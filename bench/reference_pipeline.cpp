/*
 * Forks a child that sends bursts of numbered frames into a socket pair, while one thread in the
 * parent copies each frame into every consumer's queue. Each queue's mutex guards its frames and
 * stop flag; the consumed count is atomic so that it can be read without the lock. Shutdown
 * follows the data: writer, reader, then consumers, so nothing is queued after a consumer is told
 * to stop.
 */
#include "reference_pipeline.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qbx::bench {

using namespace std::chrono_literals;

// Gives 0 when the clock can't be read, so a sum over threads just lacks that share. The thread
// must not have been joined yet.
double ThreadCpuSeconds(std::thread& t) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The queues are built in place and their number never changes: a Queue holds a mutex and can't be
// moved, and its thread keeps a reference to it.
ReferencePipeline::ReferencePipeline(int senders, int clients)
    : senders_(senders), queues_(static_cast<std::size_t>(clients)) {
  // SOCK_SEQPACKET keeps message boundaries, so one recv returns one send's frames and never
  // splits a frame.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) return;
  // The writer is a process of its own, as the simulator is the stack's: each
  // of its transfers wakes the reader across processes, as each of the
  // simulator's wakes the stack's receiving thread.
  writerPid_ = ::fork();
  if (writerPid_ == 0) {
    // Only the writer's end stays open: the stack's sockets keep their
    // single holder.
    const int keep = fds_[1];
    ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
    ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
    // Returns only when a send fails. _exit then ends the child without running the exit handlers
    // it copied from the parent.
    Write(keep);
    ::_exit(0);
  }
  ::close(fds_[1]);
  // Marked as closed so that the destructor doesn't close the number again, which may belong to
  // another file by then.
  fds_[1] = -1;
  if (writerPid_ < 0) return;
  reader_ = std::thread([this] { Read(); });
  for (auto& q : queues_) q.thread = std::thread([&q] { Consume(q); });
}

ReferencePipeline::~ReferencePipeline() {
  if (writerPid_ > 0) {
    ::kill(writerPid_, SIGKILL);
    ::waitpid(writerPid_, nullptr, 0);
  }
  // The writer gone: the reader sees the end of the connection.
  if (fds_[0] >= 0) ::shutdown(fds_[0], SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  for (auto& q : queues_) {
    {
      // Set under the lock, so a consumer between testing its condition and going to sleep can't
      // miss the notification. Frames still queued are consumed before it ends.
      std::lock_guard<std::mutex> lk(q.m);
      q.stop = true;
    }
    q.cv.notify_all();
    if (q.thread.joinable()) q.thread.join();
  }
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

double ReferencePipeline::CpuSeconds() {
  double cpu = ThreadCpuSeconds(reader_);
  for (auto& q : queues_) cpu += ThreadCpuSeconds(q.thread);
  return cpu;
}

long ReferencePipeline::Consumed() const {
  long n = 0;
  for (const auto& q : queues_) n += q.consumed.load();
  return n;
}

void ReferencePipeline::Write(int fd) const {
  // 512 / 24 gives 21 whole frames, 504 bytes. With 40 senders, each millisecond takes two sends:
  // 21 frames, then 19 (456 bytes).
  constexpr std::size_t kPerTransfer = kTransferSize / kFrameSize;
  std::uint8_t transfer[kPerTransfer * kFrameSize] = {};
  auto due = std::chrono::steady_clock::now();
  std::uint32_t n = 0;
  for (;;) {
    // The due time advances from the previous due time, not from the wake-up, so oversleeping is
    // caught up and the average rate holds.
    due += 1ms;
    std::this_thread::sleep_until(due);
    for (int left = senders_; left > 0;) {
      const int frames = std::min<int>(left, static_cast<int>(kPerTransfer));
      for (int i = 0; i < frames; ++i, ++n) {
        std::uint8_t* frame = transfer + static_cast<std::size_t>(i) * kFrameSize;
        frame[0] = 0x80;
        frame[1] = kFrameSize - 2;
        std::memcpy(frame + 8, &n, sizeof n);
      }
      const std::size_t bytes = static_cast<std::size_t>(frames) * kFrameSize;
      if (::send(fd, transfer, bytes, MSG_NOSIGNAL) < 0) return;
      left -= frames;
    }
  }
}

void ReferencePipeline::Read() {
  std::uint8_t transfer[kTransferSize];
  for (;;) {
    const ssize_t got = ::recv(fds_[0], transfer, sizeof transfer, 0);
    // Zero is the end of the connection and a negative value an error; either ends the thread.
    if (got <= 0) return;
    for (std::size_t at = 0; at + kFrameSize <= static_cast<std::size_t>(got); at += kFrameSize) {
      std::array<std::uint8_t, kFrameSize> frame;
      std::memcpy(frame.data(), transfer + at, kFrameSize);
      for (auto& q : queues_) {
        {
          std::lock_guard<std::mutex> lk(q.m);
          q.items.push_back(frame);
        }
        // Notified after the lock is released, so the woken consumer doesn't block on it at once.
        q.cv.notify_one();
      }
    }
  }
}

void ReferencePipeline::Consume(Queue& q) {
  std::unique_lock<std::mutex> lk(q.m);
  for (;;) {
    // The lock is given up only while waiting here, so a consumer with a backlog takes all its
    // frames before the reader can add more.
    q.cv.wait(lk, [&] { return q.stop || !q.items.empty(); });
    if (q.items.empty()) return;
    // The volatile copy forces a real read of the frame, which could otherwise be optimised away.
    volatile std::uint8_t sink = q.items.front()[8];
    (void)sink;
    q.items.pop_front();
    q.consumed.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace qbx::bench
