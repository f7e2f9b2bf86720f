#include "qbx/sim/adapter_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "adapter_state.h"
#include "command_handlers.h"
#include "mailbox_delivery.h"
#include "mailbox_handlers.h"
#include "qbx/platform/byte_order.h"

namespace qbx::sim {

namespace plat = qbx::plat;

namespace {

constexpr int kDefaultBufferSize = 32768;
// Offsets and lengths of buffer commands are 16-bit.
constexpr int kMaxBufferSize = 65536;

std::vector<std::uint8_t> AckData(std::uint8_t d0) {
  return {d0};
}

}  // namespace

int AdapterConfig::EffectiveBufferSize() const {
  if (bufferSize > 0) return std::min(bufferSize, kMaxBufferSize);
  const auto at = versionText.find(",BUF");
  if (at != std::string::npos) {
    const int n = std::atoi(versionText.c_str() + at + 4);
    if (n > 0) return std::min(n, kMaxBufferSize);
  }
  return kDefaultBufferSize;
}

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
    std::uint32_t BusTime() override { return impl.state.timer.Value(impl.Now()); }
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

  std::optional<Deviation> TakeDeviation(std::uint8_t code) {
    for (auto it = deviations.begin(); it != deviations.end(); ++it) {
      if (it->code != code || it->times == 0) continue;
      Deviation taken = *it;
      if (it->times > 0 && --it->times == 0) deviations.erase(it);
      return taken;
    }
    return std::nullopt;
  }

  // A command goes through two decisions: whether a scripted deviation takes
  // the place of its handling, and, when it is handled, when its
  // acknowledgement, answers and follow-up work go out.
  void Handle(const Frame& command) {
    const plat::Millis now = Now();
    if (!Hears(command, now)) return;
    const std::optional<Deviation> dev = TakeDeviation(command.code);
    if (dev && ReplacedByDeviation(*dev, command.code, now)) return;
    ScheduleReply(command.code, RunHandler(command), dev, now);
  }

  bool Hears(const Frame& command, plat::Millis now) {
    // The loader speaks a protocol of its own; frames mean nothing to it.
    if (state.inLoader) return false;
    if (now < state.deafUntil) {
      ++deafDrops;
      return false;
    }
    return command.type == kTypeCommand || command.type == kTypeAck;
  }

  // True when the deviation replaces the command's handling (its reply queued).
  bool ReplacedByDeviation(const Deviation& dev, std::uint8_t code, plat::Millis now) {
    switch (dev.kind) {
      case DeviationKind::kSilent:
        return true;
      case DeviationKind::kNak:
        QueueFrame(now, kTypeAck, code, AckData(dev.value | kNakBit));
        return true;
      case DeviationKind::kAckWith:
        QueueFrame(now, kTypeAck, code, AckData(dev.value));
        return true;
      case DeviationKind::kAckNoData:
        QueueFrame(now, kTypeAck, code, {});
        return true;
      case DeviationKind::kRawReply:
        QueueWire(now + dev.delay, dev.raw);
        return true;
      default:
        return false;
    }
  }

  Reply RunHandler(const Frame& command) {
    Reply reply;
    auto handler = handlers.find(command.code);
    if (handler != handlers.end()) {
      handler->second(*this, command, reply);
    } else {
      DefaultHandler(*this, command, reply);
    }
    // A frame sent as 0xC0 asks for no acknowledgement, and an unasked one
    // would wake whatever transaction the driver is waiting on.
    if (command.type == kTypeAck) reply.ack = false;
    return reply;
  }

  // Queues the reply as the deviation (if any) bends it.
  void ScheduleReply(std::uint8_t code, Reply reply, const std::optional<Deviation>& dev,
                     plat::Millis now) {
    const auto queueAck = [&](plat::Millis at) {
      if (reply.ack) QueueFrame(at, kTypeAck, code, reply.ackData);
    };
    const auto queueAnswers = [&](plat::Millis at) {
      for (const Frame& a : reply.answers) QueueFrame(at, a.type, a.code, a.data);
    };
    const plat::Millis at = now + std::max<plat::Millis>(reply.delay, 0);
    const plat::Millis later = at + (dev ? dev->delay : 0);
    // When the answers go out (or would have): the reply's follow-up work
    // comes after them.
    plat::Millis answered = at;
    switch (dev ? dev->kind : DeviationKind::kSilent) {
      case DeviationKind::kNoAnswer:
        queueAck(at);
        break;
      case DeviationKind::kLateAck:
        queueAck(later);
        queueAnswers(later);
        answered = later;
        break;
      case DeviationKind::kLateAnswer:
        queueAck(at);
        queueAnswers(later);
        answered = later;
        break;
      case DeviationKind::kForeignAck:
        QueueFrame(at, kTypeAck, dev->value, AckData(0));
        queueAck(later);
        queueAnswers(later);
        answered = later;
        break;
      case DeviationKind::kDuplicateAck:
        queueAck(at);
        queueAnswers(at);
        queueAck(later);
        break;
      case DeviationKind::kStrayAck:
        queueAck(at);
        queueAnswers(at);
        QueueFrame(later, kTypeAck, dev->value, AckData(0));
        break;
      case DeviationKind::kAnswerBeforeAck:
        queueAnswers(at);
        queueAck(at);
        break;
      default:  // no deviation
        queueAck(at);
        queueAnswers(at);
        break;
    }
    for (auto& [wait, action] : reply.after) {
      At(answered + std::max<plat::Millis>(wait, 0), std::move(action));
    }
  }

  void Run() {
    std::unique_lock lk(m);
    while (!stop) {
      const plat::Millis deadline = outbox.empty() ? plat::kForever : outbox.begin()->first.first;
      plat::CurrentClock().WaitUntil(cv, lk, deadline,
                                     [&] { return stop || wake || !inbox.empty() || DueNow(); });
      wake = false;
      while (!stop && DueNow()) {
        auto node = outbox.extract(outbox.begin());
        Outgoing& out = node.mapped();
        if (out.action) {
          out.action(*this);
          continue;
        }
        sent.push_back(out.wire);
        if (sent.size() > kFrameLogLimit) sent.pop_front();
        busy = true;
        lk.unlock();
        sink(std::move(out.wire));
        lk.lock();
        busy = false;
      }
      if (!stop && !inbox.empty()) {
        Frame command = std::move(inbox.front());
        inbox.pop_front();
        Handle(command);
      }
    }
  }

  Framing framing;
  FrameSink sink;
  AdapterConfig config;
  HandlerTable handlers;

  mutable std::mutex m;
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

AdapterEngine::AdapterEngine(Framing framing, FrameSink toPc, AdapterConfig config)
    : impl_(std::make_unique<Impl>(framing, std::move(toPc), std::move(config))) {}

AdapterEngine::~AdapterEngine() {
  Stop();
}

void AdapterEngine::Start() {
  std::unique_lock lk(impl_->m);
  if (impl_->thread.joinable()) {
    if (!impl_->stop) return;
    // Stopped from its own sink and not joined yet.
    std::thread finished = std::move(impl_->thread);
    lk.unlock();
    finished.join();
    lk.lock();
    impl_->inbox.clear();
    impl_->outbox.clear();
  }
  if (!impl_->started) {
    // The timer starts at power-up, on the clock the test installed.
    impl_->state.timer.Restart(plat::Now());
    impl_->started = true;
  }
  impl_->stop = false;
  impl_->running = true;
  // Work the nodes and the transport sessions scheduled before a stop was
  // dropped with the outbox.
  impl_->state.EndTransportSessions();
  impl_->bus.StartNodes();
  impl_->thread = std::thread([this] { impl_->Run(); });
}

void AdapterEngine::Stop() {
  std::thread finished;
  {
    std::lock_guard lk(impl_->m);
    if (!impl_->thread.joinable()) return;
    impl_->stop = true;
    impl_->running = false;
    // Asked from the sink (a close on the engine's own thread): the thread
    // ends after the sink returns; a later Stop or Start, or the destructor,
    // joins it.
    if (std::this_thread::get_id() != impl_->thread.get_id()) {
      finished = std::move(impl_->thread);
    }
  }
  impl_->cv.notify_all();
  if (!finished.joinable()) return;
  finished.join();
  std::lock_guard lk(impl_->m);
  impl_->inbox.clear();
  impl_->outbox.clear();
}

void AdapterEngine::FromPc(std::vector<std::uint8_t> wireFrame) {
  std::optional<Frame> frame = DecodePcFrame(impl_->framing, wireFrame);
  {
    std::lock_guard lk(impl_->m);
    if (!frame) {
      ++impl_->badFrames;
      return;
    }
    // A resend looks exactly like its original; the adapter takes it as new.
    if (wireFrame == impl_->lastWire) ++impl_->duplicates;
    impl_->lastWire = std::move(wireFrame);
    impl_->received.push_back(*frame);
    if (impl_->received.size() > kFrameLogLimit) impl_->received.pop_front();
    ++impl_->counts[frame->code];
    // A stopped adapter hears nothing; before the first start frames wait.
    if (impl_->started && !impl_->running) return;
    impl_->inbox.push_back(std::move(*frame));
  }
  impl_->cv.notify_all();
}

void AdapterEngine::AddDeviation(Deviation deviation) {
  std::lock_guard lk(impl_->m);
  impl_->deviations.push_back(std::move(deviation));
}

void AdapterEngine::ClearDeviations() {
  std::lock_guard lk(impl_->m);
  impl_->deviations.clear();
}

void AdapterEngine::Emit(std::uint8_t type, std::uint8_t code, std::vector<std::uint8_t> data,
                         plat::Millis delay) {
  EmitRaw(EncodeAdapterFrame(impl_->framing, type, code, data), delay);
}

void AdapterEngine::EmitRaw(std::vector<std::uint8_t> wireBytes, plat::Millis delay) {
  {
    std::lock_guard lk(impl_->m);
    impl_->QueueWire(plat::Now() + std::max<plat::Millis>(delay, 0), std::move(wireBytes));
  }
  impl_->cv.notify_all();
}

void AdapterEngine::EmitLinkEvent(std::uint8_t linkType, std::uint8_t eventCode,
                                  std::optional<std::uint8_t> mailbox, plat::Millis delay) {
  Emit(kTypeCommand, 0x01, LinkEventData(linkType, eventCode, mailbox), delay);
}

void AdapterEngine::EmitChannelEvent(std::uint8_t first, std::uint32_t value, plat::Millis delay) {
  std::vector<std::uint8_t> data{first};
  plat::PutBe32(data, value);
  Emit(kTypeCommand, 0x44, std::move(data), delay);
}

int AdapterEngine::AttachNode(std::uint8_t linkType, std::shared_ptr<BusNode> node) {
  int id = 0;
  {
    std::lock_guard lk(impl_->m);
    id = impl_->bus.Attach(linkType, std::move(node), impl_->running);
  }
  impl_->cv.notify_all();
  return id;
}

bool AdapterEngine::DetachNode(int id) {
  std::lock_guard lk(impl_->m);
  return impl_->bus.Detach(id);
}

bool AdapterEngine::RunOnNode(int id, std::function<void(BusContext&)> work) {
  {
    std::lock_guard lk(impl_->m);
    if (!impl_->bus.Has(id)) return false;
    impl_->At(plat::Now(),
              [id, work = std::move(work)](EngineOps& ops) { ops.Bus().RunOn(id, work); });
  }
  impl_->cv.notify_all();
  return true;
}

void AdapterEngine::SendOnBus(BusMessage message, plat::Millis delay) {
  message.network = NetworkOf(message.network);
  if (message.network == 0) return;
  {
    std::lock_guard lk(impl_->m);
    // From the vehicle itself: no node and not the adapter.
    impl_->At(plat::Now() + std::max<plat::Millis>(delay, 0),
              [message = std::move(message)](EngineOps& ops) { ops.Bus().Transmit(-1, message); });
  }
  impl_->cv.notify_all();
}

std::vector<BusMessage> AdapterEngine::BusLog() const {
  std::lock_guard lk(impl_->m);
  return impl_->bus.Log();
}

void AdapterEngine::SetBusFaults(BusFaults faults) {
  std::lock_guard lk(impl_->m);
  impl_->faults = faults;
}

void AdapterEngine::Reset() {
  {
    std::lock_guard lk(impl_->m);
    impl_->ResetAdapter();
  }
  impl_->cv.notify_all();
}

std::vector<PcFrame> AdapterEngine::Received() const {
  std::lock_guard lk(impl_->m);
  return {impl_->received.begin(), impl_->received.end()};
}

int AdapterEngine::Count(std::uint8_t code) const {
  std::lock_guard lk(impl_->m);
  auto it = impl_->counts.find(code);
  return it == impl_->counts.end() ? 0 : it->second;
}

int AdapterEngine::BadFrames() const {
  std::lock_guard lk(impl_->m);
  return impl_->badFrames;
}

int AdapterEngine::Duplicates() const {
  std::lock_guard lk(impl_->m);
  return impl_->duplicates;
}

int AdapterEngine::DroppedWhileDeaf() const {
  std::lock_guard lk(impl_->m);
  return impl_->deafDrops;
}

std::vector<std::vector<std::uint8_t>> AdapterEngine::Sent() const {
  std::lock_guard lk(impl_->m);
  return {impl_->sent.begin(), impl_->sent.end()};
}

void AdapterEngine::ClearLog() {
  std::lock_guard lk(impl_->m);
  impl_->received.clear();
  impl_->counts.clear();
  impl_->sent.clear();
  impl_->lastWire.clear();
  impl_->badFrames = 0;
  impl_->duplicates = 0;
  impl_->deafDrops = 0;
}

bool AdapterEngine::AwaitIdle(int realTimeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  for (;;) {
    {
      std::lock_guard lk(impl_->m);
      if (!impl_->running) return true;  // nothing will change
      if (impl_->inbox.empty() && !impl_->busy && !impl_->DueNow()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

int AdapterEngine::MailboxesInUse(std::uint8_t linkType, bool transmit) const {
  std::lock_guard lk(impl_->m);
  const auto pool = MailboxPools::PoolOf(linkType);
  return pool ? impl_->state.mailboxes.InUse(*pool, transmit) : 0;
}

std::optional<MailboxSetup> AdapterEngine::MailboxState(std::uint8_t linkType, bool transmit,
                                                        std::uint8_t number) const {
  std::lock_guard lk(impl_->m);
  const auto pool = MailboxPools::PoolOf(linkType);
  if (!pool) return std::nullopt;
  const MailboxSlot* slot = impl_->state.mailboxes.Find(*pool, transmit, number);
  if (slot == nullptr) return std::nullopt;
  return slot->setup;
}

DataLinkInfo AdapterEngine::DataLinkState(std::uint8_t linkType) const {
  std::lock_guard lk(impl_->m);
  DataLinkInfo info;
  const auto& links = impl_->state.dataLinks;
  auto it = links.find(linkType);
  if (it == links.end()) return info;
  const DataLink& link = it->second;
  info.initialised = link.mode == DataLink::Mode::kInitialised;
  info.disabled = link.mode == DataLink::Mode::kDisabled;
  info.params = link.params;
  info.stored = link.stored;
  info.transportMode = link.transportMode;
  info.protocolConfig = link.protocolConfig;
  const auto& t = link.transportConfig;
  if (t.size() >= 20) {
    TransportProtocolValues values;
    for (std::size_t i = 0; i < values.values.size(); ++i) {
      values.values[i] = plat::Le16(t.data() + 2 * i);
    }
    values.byteA = t[18];
    values.byteB = t[19];
    info.transportProtocol = values;
  }
  return info;
}

std::uint32_t AdapterEngine::TimerValue() const {
  std::lock_guard lk(impl_->m);
  return impl_->state.timer.Value(plat::Now());
}

int AdapterEngine::MalformedLoads() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.malformedLoads;
}

int AdapterEngine::UnknownMailboxCommands() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.unknownMailboxCommands;
}

int AdapterEngine::DroppedMailboxFrames() const {
  std::lock_guard lk(impl_->m);
  return impl_->counters.droppedMailboxFrames;
}

std::vector<std::uint8_t> AdapterEngine::Buffer() const {
  std::lock_guard lk(impl_->m);
  std::vector<std::uint8_t> copy = impl_->state.buffer;
  copy.resize(static_cast<std::size_t>(impl_->config.EffectiveBufferSize()), 0);
  return copy;
}

bool AdapterEngine::InLoader() const {
  std::lock_guard lk(impl_->m);
  return impl_->state.inLoader;
}

AdapterConfig& AdapterEngine::Config() {
  return impl_->config;
}

void AdapterEngine::UpdateConfig(const std::function<void(AdapterConfig&)>& edit) {
  std::lock_guard lk(impl_->m);
  edit(impl_->config);
}

Framing AdapterEngine::GetFraming() const {
  return impl_->framing;
}

}  // namespace qbx::sim
