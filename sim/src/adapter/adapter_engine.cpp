#include "qbx/sim/adapter_engine.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "engine_impl.h"
#include "qbx/platform/byte_order.h"

namespace qbx::sim {

namespace {

constexpr int kDefaultBufferSize = 32768;
// Offsets and lengths of buffer commands are 16-bit.
constexpr int kMaxBufferSize = 65536;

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

AdapterEngine::AdapterEngine(Framing framing, FrameSink toPc, AdapterConfig config)
    : impl_(std::make_unique<Impl>(framing, std::move(toPc), std::move(config))) {}

AdapterEngine::~AdapterEngine() {
  Stop();
}

void AdapterEngine::PackFrames(std::size_t maxBytes) {
  std::lock_guard lk(impl_->m);
  impl_->packLimit = maxBytes;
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

}  // namespace qbx::sim
