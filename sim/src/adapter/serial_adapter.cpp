#include "qbx/sim/serial_adapter.h"

#include <algorithm>
#include <utility>

#include "serial_adapter_impl.h"

namespace qbx::sim {

namespace plat = qbx::plat;
using serial_detail::EarlierOf;
using serial_detail::kAccepted;

namespace {

// The rates SetBaudRate's data byte selects.
std::uint32_t RateOfBaudCode(std::uint8_t code) {
  return code == 1 ? 115200 : code == 2 ? 230400 : 0;
}

// Where a line that went idle starts again. The clock moves in whole
// milliseconds and sleeps overshoot: a millisecond of credit keeps a busy
// line at its rate on average.
std::int64_t LineNowMicros() {
  return (plat::Now() - 1) * 1000;
}

}  // namespace

SerialAdapter::Impl::Impl(SerialAdapterOptions options,
                          std::unique_ptr<plat::VirtualSerialAdapterEnd> cable)
    : options_(std::move(options)), cable_(std::move(cable)), loader_(options_.loader) {
  if (!options_.initialFlash.empty()) {
    const std::size_t n = std::min<std::size_t>(options_.initialFlash.size(), kLoaderFlashSize);
    loader_.SetFlash(0, {options_.initialFlash.data(), n});
  }
  engine_ = std::make_unique<AdapterEngine>(
      Framing::kSerial, [this](std::vector<std::uint8_t> wire) { ToPcQueue(std::move(wire)); },
      options_.adapter);
  stats_.baud = options_.openBaud;
  cable_->SetBaud(options_.openBaud);
  if (options_.discipline == LineDiscipline::kRtsCts) {
    cable_->SetLines(true, true);
  } else {
    cable_->SetLines(false, false);
  }
  engine_->Start();
  if (options_.startInLoader) {
    engine_->FromPc(EncodePcFrame(Framing::kSerial, kTypeCommand, serial_detail::kGoToLoader, {}));
    engine_->AwaitIdle();
    EnterLoader();
  }
  input_ = std::thread([this] { InputMain(); });
  loop_ = std::thread([this] { LoopMain(); });
}

SerialAdapter::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  cable_->Cancel();
  if (input_.joinable()) input_.join();
  if (loop_.joinable()) loop_.join();
  engine_.reset();
}

SerialAdapterStats SerialAdapter::Impl::Stats() const {
  std::lock_guard<std::mutex> lk(m_);
  return stats_;
}

void SerialAdapter::Impl::SetSilent(bool silent) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (silent_ && !silent) revived_ = true;
    silent_ = silent;
    if (silent) outbox_.clear();
  }
  cv_.notify_all();
}

void SerialAdapter::Impl::IgnoreDtrRequests(int n) {
  std::lock_guard<std::mutex> lk(m_);
  ignoreDtr_ = std::max(n, 0);
}

// The engine restarts at once; the lines follow on the loop, which owns them.
void SerialAdapter::Impl::PowerCycle() {
  engine_->Reset();
  Input in;
  in.powerCycle = true;
  Push(std::move(in), plat::Now());
}

// The engine's frames for the PC (engine thread).
void SerialAdapter::Impl::ToPcQueue(std::vector<std::uint8_t> wire) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (silent_) return;
    outbox_.push_back(std::move(wire));
    outboxSignal_ = true;
  }
  cv_.notify_all();
}

// Takes what the PC sends off the cable in order: the bytes before each line
// change, the change, and so on.
void SerialAdapter::Impl::InputMain() {
  std::vector<std::uint8_t> buffer(4096);
  std::uint64_t taken = 0;
  auto takeUpTo = [&](std::uint64_t limit) {
    while (taken < limit) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - taken));
      const std::size_t n = cable_->ReadSome(buffer.data(), want, 0);
      if (n == 0) return;
      taken += n;
      PushBytes(buffer.data(), n);
    }
  };
  while (cable_->WaitActivity(plat::kForever)) {
    while (auto event = cable_->NextEvent(0)) {
      takeUpTo(event->dataBefore);
      PushEvent(*event);
    }
    takeUpTo(UINT64_MAX);
  }
}

std::uint32_t SerialAdapter::Impl::LineBaud() const {
  const std::uint32_t own = cable_->Baud();
  return own != 0 ? own : cable_->PcLines().baud;
}

// Microseconds the bytes take on the line at 10 bits each.
std::int64_t SerialAdapter::Impl::LineMicros(std::size_t n) const {
  const std::uint32_t baud = LineBaud();
  if (!options_.pace || baud == 0) return 0;
  return static_cast<std::int64_t>(n) * 10 * 1000000 / baud;
}

void SerialAdapter::Impl::PushBytes(const std::uint8_t* data, std::size_t n) {
  Input in;
  in.bytes.assign(data, data + n);
  inLineFreeUs_ = std::max(inLineFreeUs_, LineNowMicros()) + LineMicros(n);
  Push(std::move(in), (inLineFreeUs_ + 999) / 1000);
}

void SerialAdapter::Impl::PushEvent(const plat::CableEvent& event) {
  Input in;
  in.isEvent = true;
  in.event = event;
  Push(std::move(in), plat::Now());
}

void SerialAdapter::Impl::Push(Input in, plat::Millis readyAt) {
  {
    std::lock_guard<std::mutex> lk(m_);
    // Nothing overtakes what came before it.
    lastReadyAt_ = std::max(lastReadyAt_, readyAt);
    in.readyAt = lastReadyAt_;
    inputs_.push_back(std::move(in));
  }
  cv_.notify_all();
}

bool SerialAdapter::Impl::HeadReady() const {
  return !inputs_.empty() && inputs_.front().readyAt <= plat::Now();
}

void SerialAdapter::Impl::LoopMain() {
  for (;;) {
    std::deque<Input> ready;
    bool silent = false;
    bool revived = false;
    {
      std::unique_lock<std::mutex> lk(m_);
      for (;;) {
        if (stopping_) return;
        if (HeadReady() || outboxSignal_ || revived_) break;
        // The next due moment: a timer of the machine, or the line time of
        // the oldest input. An input queued meanwhile may be due earlier.
        plat::Millis deadline = deadline_;
        if (!inputs_.empty()) deadline = EarlierOf(deadline, inputs_.front().readyAt);
        if (deadline != plat::kForever && plat::Now() >= deadline) break;
        const std::size_t queued = inputs_.size();
        plat::CurrentClock().WaitUntil(cv_, lk, deadline, [&] {
          return stopping_ || outboxSignal_ || revived_ || inputs_.size() != queued || HeadReady();
        });
      }
      while (HeadReady()) {
        ready.push_back(std::move(inputs_.front()));
        inputs_.pop_front();
      }
      outboxSignal_ = false;
      silent = silent_;
      if (!silent) revived = std::exchange(revived_, false);
    }
    if (silent) continue;
    if (revived) OnRevived();
    // The machine moves after each input, so bytes meet the state that the
    // line change before them led to.
    for (Input& in : ready) {
      if (in.powerCycle) {
        BeginReset(false);
      } else if (in.isEvent) {
        OnEvent(in.event);
      } else {
        OnBytes(in.bytes);
      }
      Step();
    }
    Step();
  }
}

void SerialAdapter::Impl::OnEvent(const plat::CableEvent& e) {
  // The loader keeps its lines on whatever the PC does with its own.
  if (engine_->InLoader() && e.kind != plat::CableEventKind::kBreak) return;
  switch (e.kind) {
    case plat::CableEventKind::kConnected:
      assembler_.Clear();
      recv_.clear();
      dtrRequest_ = e.lines.dtr;  // a request may already stand at open
      rtsRise_ = false;
      if (state_ != TurnState::kResetting) EnterIdle();
      break;
    case plat::CableEventKind::kDisconnected: {
      std::lock_guard<std::mutex> lk(m_);
      outbox_.clear();
    }
      assembler_.Clear();
      recv_.clear();
      dtrRequest_ = rtsRise_ = false;
      if (state_ != TurnState::kResetting) EnterIdle();
      break;
    case plat::CableEventKind::kDtr:
      if (state_ == TurnState::kResetting) break;
      if (e.on) {
        TakeDtrRequest();
      } else if (state_ == TurnState::kReceive && recv_.empty()) {
        withdrawAt_ = plat::Now() + options_.withdrawGrace;
      }
      break;
    case plat::CableEventKind::kRts:
      if (e.on) rtsRise_ = true;
      break;
    case plat::CableEventKind::kBreak:
      if (e.on) {
        {
          std::lock_guard<std::mutex> lk(m_);
          ++stats_.breaks;
          stats_.dtrDuringLastBreak = e.lines.dtr;
        }
        engine_->Reset();
        BeginReset();
        breakOn_ = true;
      } else {
        breakOn_ = false;
        resetEnd_ = plat::Now() + options_.resetTime;
      }
      break;
    case plat::CableEventKind::kBaud:
      break;
  }
}

// The PC's request for a turn, unless the adapter was told to miss it.
void SerialAdapter::Impl::TakeDtrRequest() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (ignoreDtr_ > 0) {
      --ignoreDtr_;
      ++stats_.dtrRequestsIgnored;
      return;
    }
  }
  dtrRequest_ = true;
}

// Back from the dead: the line changes of the silence went unheard, so the
// PC's request is read from the level it holds DTR at now.
void SerialAdapter::Impl::OnRevived() {
  if (options_.discipline != LineDiscipline::kDsrDtr) return;
  if (state_ != TurnState::kIdle && state_ != TurnState::kOffer) return;
  if (cable_->PcLines().dtr && !dtrRequest_) TakeDtrRequest();
}

void SerialAdapter::Impl::OnBytes(const std::vector<std::uint8_t>& bytes) {
  if (state_ == TurnState::kResetting) return;
  if (engine_->InLoader()) {
    LoaderBytes(bytes);
    return;
  }
  if (options_.industrial) {
    IndustrialBytes(bytes);
    return;
  }
  if (options_.discipline == LineDiscipline::kRtsCts) {
    for (auto& wire : assembler_.Feed(bytes)) ToEngine(wire);
    return;
  }
  if (state_ == TurnState::kReceive) {
    recv_.insert(recv_.end(), bytes.begin(), bytes.end());
    lastByteAt_ = plat::Now();
    withdrawAt_ = plat::kForever;
    return;
  }
  if (state_ == TurnState::kAwaitReply && !bytes.empty()) {
    OnReply(bytes.front());
  }
  // Anything else is noise outside a turn.
}

// A complete PC frame for the engine; the commands that change the line are
// seen on the way.
void SerialAdapter::Impl::ToEngine(const std::vector<std::uint8_t>& wire) {
  const std::optional<Frame> frame = DecodePcFrame(Framing::kSerial, wire);
  if (frame && frame->type == kTypeCommand && frame->code == 0x21 && !frame->data.empty()) {
    pendingBaud_ = RateOfBaudCode(frame->data[0]);
  }
  Count(&SerialAdapterStats::pcFrames);
  engine_->FromPc(wire);
  if (frame && (frame->code == 0x60 || frame->code == 0x61)) BeginReset();
  if (frame && frame->code == serial_detail::kGoToLoader) {
    engine_->AwaitIdle();
    if (engine_->InLoader()) EnterLoader();
  }
}

// After a frame of the adapter went out whole.
void SerialAdapter::Impl::AfterSent(const std::vector<std::uint8_t>& wire) {
  Count(&SerialAdapterStats::framesSent);
  // The acknowledgement of SetBaudRate is out at the old rate: switch.
  if (pendingBaud_ != 0 && wire.size() >= 5 && wire[0] == kTypeAck && wire[3] == 0x21 &&
      (wire[4] & kNakBit) == 0) {
    SetAdapterBaud(pendingBaud_);
    pendingBaud_ = 0;
  }
}

void SerialAdapter::Impl::SetAdapterBaud(std::uint32_t baud) {
  cable_->SetBaud(baud);
  std::lock_guard<std::mutex> lk(m_);
  stats_.baud = baud;
  ++stats_.baudSwitches;
}

void SerialAdapter::Impl::BeginReset(bool askedByPc) {
  {
    std::lock_guard<std::mutex> lk(m_);
    outbox_.clear();
    if (askedByPc) ++stats_.resets;
  }
  cable_->SetLines(false, false);
  assembler_.Clear();
  recv_.clear();
  pendingBaud_ = 0;
  dtrRequest_ = rtsRise_ = false;
  if (options_.resetToOpenBaud && cable_->Baud() != options_.openBaud) {
    SetAdapterBaud(options_.openBaud);
  }
  state_ = TurnState::kResetting;
  resetEnd_ = plat::Now() + options_.resetTime;
}

void SerialAdapter::Impl::EnterIdle() {
  state_ = TurnState::kIdle;
  if (options_.discipline == LineDiscipline::kRtsCts) {
    cable_->SetLines(true, true);
  } else {
    cable_->SetLines(false, false);
  }
}

bool SerialAdapter::Impl::OutboxEmpty() const {
  std::lock_guard<std::mutex> lk(m_);
  return outbox_.empty();
}

std::optional<std::vector<std::uint8_t>> SerialAdapter::Impl::OutboxFront() const {
  std::lock_guard<std::mutex> lk(m_);
  if (outbox_.empty()) return std::nullopt;
  return outbox_.front();
}

void SerialAdapter::Impl::PopOutbox() {
  std::lock_guard<std::mutex> lk(m_);
  if (!outbox_.empty()) outbox_.pop_front();
}

void SerialAdapter::Impl::Count(int SerialAdapterStats::*field) {
  std::lock_guard<std::mutex> lk(m_);
  ++(stats_.*field);
}

// Waits until bytes about to go out have had their line time.
void SerialAdapter::Impl::PaceOut(std::size_t n) {
  if (!options_.pace) return;
  outLineFreeUs_ = std::max(outLineFreeUs_, LineNowMicros()) + LineMicros(n);
  const plat::Millis due = (outLineFreeUs_ + 999) / 1000;
  if (due > plat::Now()) plat::Delay(due - plat::Now());
}

// Time-driven and queue-driven moves, until none applies.
void SerialAdapter::Impl::Step() {
  deadline_ = plat::kForever;
  if (engine_->InLoader()) return;
  if (state_ == TurnState::kResetting) {
    if (breakOn_ || plat::Now() < resetEnd_) {
      deadline_ = breakOn_ ? plat::kForever : resetEnd_;
      return;
    }
    EnterIdle();
  }
  if (options_.discipline == LineDiscipline::kRtsCts) {
    StepRtsCts();
  } else {
    while (StepDsrDtr()) {
    }
  }
}

void SerialAdapter::Impl::StepRtsCts() {
  while (auto wire = OutboxFront()) {
    PaceOut(wire->size());
    // Written only while the PC's RTS says it has room.
    const std::size_t put = cable_->WriteWhileRts(wire->data(), wire->size(), 5000);
    PopOutbox();
    if (put == wire->size()) AfterSent(*wire);
    if (state_ == TurnState::kResetting) return;
  }
}

std::unique_ptr<SerialAdapter> SerialAdapter::Create(SerialAdapterOptions options,
                                                     std::string* error) {
  plat::VirtualSerialAdapterOptions cableOptions;
  cableOptions.comNumber = options.comNumber;
  cableOptions.socketPath = options.socketPath;
  auto cable = plat::VirtualSerialAdapterEnd::Create(cableOptions, error);
  if (!cable) return nullptr;
  return std::unique_ptr<SerialAdapter>(
      new SerialAdapter(std::make_unique<Impl>(std::move(options), std::move(cable))));
}

SerialAdapter::SerialAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SerialAdapter::~SerialAdapter() = default;

AdapterEngine& SerialAdapter::Engine() {
  return impl_->Engine();
}
FlashLoader& SerialAdapter::Loader() {
  return impl_->Loader();
}
plat::VirtualSerialAdapterEnd& SerialAdapter::Cable() {
  return impl_->Cable();
}
const SerialAdapterOptions& SerialAdapter::Options() const {
  return impl_->Options();
}
SerialAdapterStats SerialAdapter::Stats() const {
  return impl_->Stats();
}
void SerialAdapter::SetSilent(bool silent) {
  impl_->SetSilent(silent);
}
void SerialAdapter::PowerCycle() {
  impl_->PowerCycle();
}
void SerialAdapter::IgnoreDtrRequests(int n) {
  impl_->IgnoreDtrRequests(n);
}

}  // namespace qbx::sim
