#pragma once
// Program state the decoders touch, and the small interfaces through which
// they reach the program (status lines, the "stopped" query, the clock).
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::diagnostics {

// Flags shared between the decoder threads and the pages. The Connect page owns
// and sets most of them; the decoders set the two status values, the trailer
// lamp, and read TripResetActive.
struct DiagState {
  std::atomic<int> J1939Status{0};  // 1 receiving
  std::atomic<int> J1587Status{0};
  std::atomic<int> TrailerAbsLamp{0};  // 1 while the trailer ABS lamp is on
  std::atomic<std::uint32_t> J1939LampFlags{0};
  std::atomic<bool> TripResetActive{false};
  std::atomic<int> OwnJ1939Address{255};  // 255: no address held
  std::atomic<int> OwnMID{0};
  std::atomic<int> NumberBase{10};
};

// Where status lines go. Implementations queue the line; nothing is delivered
// to a window from the calling (decoder) thread.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void ShowStatus(std::string_view line) = 0;
};

// Whether the program is stopping ("Shutdown" signalled).
class StopQuery {
 public:
  virtual ~StopQuery() = default;
  virtual bool Stopped() const = 0;
};

// Monotonic milliseconds from the program's clock (the platform's, which tests
// replace): the decoders date the values they show with it.
class DecoderClock {
 public:
  virtual ~DecoderClock() = default;
  virtual std::int64_t NowMs() const = 0;
};

// A StatusSink that keeps its lines until the GUI thread takes them. Bounded:
// when nobody drains it, the oldest lines go.
class StatusLineQueue final : public StatusSink {
 public:
  explicit StatusLineQueue(std::size_t capacity = 10000) : capacity_(capacity) {}
  void ShowStatus(std::string_view line) override;
  std::vector<std::string> Drain();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
  std::size_t capacity_;
};

// A StopQuery over a flag the owner sets.
class StopFlag final : public StopQuery {
 public:
  bool Stopped() const override { return stopped_.load(); }
  void Set(bool stopped) { stopped_.store(stopped); }

 private:
  std::atomic<bool> stopped_{false};
};

}  // namespace qbx::diagnostics
