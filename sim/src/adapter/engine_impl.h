#pragma once
// The engine's inside, shared by its files: the public calls
// (adapter_engine.cpp), the handling of commands and the engine's thread
// (engine_commands.cpp), and what tests read back (engine_inspection.cpp).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "adapter_state.h"
#include "command_handlers.h"
#include "engine_ops.h"
#include "mailbox_delivery.h"
#include "mailbox_handlers.h"
#include "qbx/sim/adapter_engine.h"

namespace qbx::sim {

namespace plat = qbx::plat;

// The engine's lock. The engine's thread may run behind its vehicle for long
// stretches; every other thread (the host's frames, inspections) counts itself
// while it waits, so that the engine lets it in between two pieces of work
// instead of taking the lock straight back.
class HandOverMutex {
 public:
  void lock() {
    waiting_.fetch_add(1);
    m_.lock();
    waiting_.fetch_sub(1);
  }
  void unlock() { m_.unlock(); }
  bool Waiting() const { return waiting_.load() > 0; }
  // For the engine's own thread, which waits on the condition variable.
  std::mutex& Native() { return m_; }

 private:
  std::mutex m_;
  std::atomic<int> waiting_{0};
};

struct AdapterEngine::Impl final : EngineOps {
  // An adapter frame to send, or work to run, when the clock reaches its time.
  struct Outgoing {
    std::vector<std::uint8_t> wire;
    TimedAction action;
  };
  using OutKey = std::pair<plat::Millis, std::uint64_t>;  // due, then order of queueing

  // The vehicle's view of the engine: its clock, its schedule, its timer.
  struct BusHost final : VehicleBus::Host {
    explicit BusHost(Impl& i) : impl(i) {}
    plat::Millis Now() override { return impl.Now(); }
    void At(plat::Millis due, std::function<void()> work) override {
      impl.At(due, [work = std::move(work)](EngineOps&) { work(); });
    }
    // Scheduled work that runs late still puts its messages on the bus at the
    // time they were due, as the vehicle would have.
    plat::Millis BusNow() override { return impl.workDue.value_or(impl.Now()); }
    std::uint32_t BusTime() override { return impl.state.timer.Value(BusNow()); }
    void ToAdapter(const BusMessage& message) override {
      // A resetting adapter or one in its loader hears nothing of the bus.
      if (impl.state.inLoader || impl.Now() < impl.state.deafUntil) return;
      DeliverFromBus(impl, message);
    }
    Impl& impl;
  };

  Impl(Framing f, FrameSink s, AdapterConfig c)
      : framing(f), sink(std::move(s)), config(std::move(c)) {
    AddCoreHandlers(handlers);
  }

  // --- EngineOps (engine lock held) ---
  AdapterState& State() override { return state; }
  const AdapterConfig& Config() const override { return config; }
  Framing GetFraming() const override { return framing; }
  plat::Millis Now() override { return plat::Now(); }
  void At(plat::Millis due, TimedAction action) override {
    outbox.emplace(OutKey{due, nextSeq++}, Outgoing{{}, std::move(action)});
    wake = true;
  }
  void Send(std::uint8_t type, std::uint8_t code, std::vector<std::uint8_t> data) override {
    QueueWire(Now(), EncodeAdapterFrame(framing, type, code, data));
  }
  void ResetAdapter() override {
    const plat::Millis now = Now();
    state.Reset(now);
    state.deafUntil = now + config.resetSilence;
  }
  VehicleBus& Bus() override { return bus; }
  BusFaults& Faults() override { return faults; }
  EngineCounters& Counters() override { return counters; }

  void QueueWire(plat::Millis due, std::vector<std::uint8_t> wire) {
    outbox.emplace(OutKey{due, nextSeq++}, Outgoing{std::move(wire), {}});
    wake = true;
  }
  void QueueFrame(plat::Millis due, std::uint8_t type, std::uint8_t code,
                  const std::vector<std::uint8_t>& data) {
    QueueWire(due, EncodeAdapterFrame(framing, type, code, data));
  }

  bool DueNow() { return !outbox.empty() && outbox.begin()->first.first <= Now(); }

  std::optional<Deviation> TakeDeviation(std::uint8_t code);
  // A command goes through two decisions: whether a scripted deviation takes
  // the place of its handling, and, when it is handled, when its
  // acknowledgement, answers and follow-up work go out.
  void Handle(const Frame& command);
  bool Hears(const Frame& command, plat::Millis now);
  // True when the deviation replaces the command's handling (its reply queued).
  bool ReplacedByDeviation(const Deviation& dev, std::uint8_t code, plat::Millis now);
  Reply RunHandler(const Frame& command);
  // Queues the reply as the deviation (if any) bends it.
  void ScheduleReply(std::uint8_t code, Reply reply, const std::optional<Deviation>& dev,
                     plat::Millis now);
  // The engine's thread: due frames and work out, then the next command in.
  void Run();
  // The due frames and work, in their order. An engine behind its vehicle
  // ends the round after a while with SendDueFrames.
  void RunDue(std::unique_lock<std::mutex>& lk);
  // Hands a transfer, with the due frames that follow it packed in, to the sink.
  void SendWire(std::unique_lock<std::mutex>& lk, std::vector<std::uint8_t> transfer);
  // Hands a transfer to the sink without the lock.
  void Deliver(std::unique_lock<std::mutex>& lk, std::vector<std::uint8_t> transfer);
  // The frames for the host that are due, ahead of the vehicle's work.
  void SendDueFrames(std::unique_lock<std::mutex>& lk);
  // Lets the threads waiting for the lock have it before the engine goes on.
  void HandOver(std::unique_lock<std::mutex>& lk);
  void LogSent(const std::vector<std::uint8_t>& wire);
  // Appends to transfer the frames due now that follow it, while they fit in
  // packLimit bytes (0: none).
  void PackDueFrames(std::vector<std::uint8_t>& transfer);

  Framing framing;
  FrameSink sink;
  AdapterConfig config;
  HandlerTable handlers;

  mutable HandOverMutex m;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool running = false;
  bool wake = false;
  bool busy = false;
  bool started = false;
  std::deque<Frame> inbox;
  std::map<OutKey, Outgoing> outbox;
  std::uint64_t nextSeq = 0;
  std::optional<plat::Millis> workDue;  // while scheduled work runs: the time it was due
  std::size_t packLimit = 0;
  std::vector<Deviation> deviations;
  AdapterState state;
  BusHost busHost{*this};
  VehicleBus bus{busHost};
  BusFaults faults;
  EngineCounters counters;

  // The latest frames of each direction, for tests (kFrameLogLimit each): a
  // long run at a high rate must not grow the simulator.
  std::deque<Frame> received;
  std::map<std::uint8_t, int> counts;
  int badFrames = 0;
  int duplicates = 0;
  int deafDrops = 0;
  std::vector<std::uint8_t> lastWire;
  std::deque<std::vector<std::uint8_t>> sent;
};

}  // namespace qbx::sim
