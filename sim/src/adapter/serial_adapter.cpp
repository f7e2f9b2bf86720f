#include "qbx/sim/serial_adapter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qbx/sim/frames.h"

namespace qbx::sim {

namespace plat = qbx::plat;

namespace {

// The PC's answers to an adapter frame, and the adapter's to a PC frame.
constexpr std::uint8_t kAccepted = 0xC0;
constexpr std::uint8_t kRefused = 0xD0;
// The firmware's jump to the loader.
constexpr std::uint8_t kGoToLoader = 0x31;

// The rates SetBaudRate's data byte selects.
std::uint32_t RateOfBaudCode(std::uint8_t code) {
  return code == 1 ? 115200 : code == 2 ? 230400 : 0;
}

// Waits the adapter's PC frames and line changes pass through, in the order
// they happened, with the time each has fully arrived (line time when paced).
struct Input {
  bool isEvent = false;
  bool powerCycle = false;  // the adapter's own restart, not the PC's doing
  plat::CableEvent event;
  std::vector<std::uint8_t> bytes;
  plat::Millis readyAt = 0;
};

enum class TurnState {
  kIdle,
  kReceive,
  kOffer,
  kAwaitReply,
  kResetting,
};

plat::Millis EarlierOf(plat::Millis a, plat::Millis b) {
  if (a == plat::kForever) return b;
  if (b == plat::kForever) return a;
  return std::min(a, b);
}

}  // namespace

class SerialAdapter::Impl {
 public:
  Impl(SerialAdapterOptions options, std::unique_ptr<plat::VirtualSerialAdapterEnd> cable)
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
      engine_->FromPc(EncodePcFrame(Framing::kSerial, kTypeCommand, kGoToLoader, {}));
      engine_->AwaitIdle();
      EnterLoader();
    }
    input_ = std::thread([this] { InputMain(); });
    loop_ = std::thread([this] { LoopMain(); });
  }

  ~Impl() {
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

  AdapterEngine& Engine() { return *engine_; }
  FlashLoader& Loader() { return loader_; }
  plat::VirtualSerialAdapterEnd& Cable() { return *cable_; }
  const SerialAdapterOptions& Options() const { return options_; }

  SerialAdapterStats Stats() const {
    std::lock_guard<std::mutex> lk(m_);
    return stats_;
  }

  void SetSilent(bool silent) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (silent_ && !silent) revived_ = true;
      silent_ = silent;
      if (silent) outbox_.clear();
    }
    cv_.notify_all();
  }

  void IgnoreDtrRequests(int n) {
    std::lock_guard<std::mutex> lk(m_);
    ignoreDtr_ = std::max(n, 0);
  }

  // The engine restarts at once; the lines follow on the loop, which owns them.
  void PowerCycle() {
    engine_->Reset();
    Input in;
    in.powerCycle = true;
    Push(std::move(in), plat::Now());
  }

 private:
  // --- feeding the loop ---

  // The engine's frames for the PC (engine thread).
  void ToPcQueue(std::vector<std::uint8_t> wire) {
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
  void InputMain() {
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

  std::uint32_t LineBaud() const {
    const std::uint32_t own = cable_->Baud();
    return own != 0 ? own : cable_->PcLines().baud;
  }

  // Microseconds the bytes take on the line at 10 bits each.
  std::int64_t LineMicros(std::size_t n) const {
    const std::uint32_t baud = LineBaud();
    if (!options_.pace || baud == 0) return 0;
    return static_cast<std::int64_t>(n) * 10 * 1000000 / baud;
  }

  // Where a line that went idle starts again. The clock moves in whole
  // milliseconds and sleeps overshoot: a millisecond of credit keeps a busy
  // line at its rate on average.
  static std::int64_t LineNowMicros() { return (plat::Now() - 1) * 1000; }

  void PushBytes(const std::uint8_t* data, std::size_t n) {
    Input in;
    in.bytes.assign(data, data + n);
    inLineFreeUs_ = std::max(inLineFreeUs_, LineNowMicros()) + LineMicros(n);
    Push(std::move(in), (inLineFreeUs_ + 999) / 1000);
  }

  void PushEvent(const plat::CableEvent& event) {
    Input in;
    in.isEvent = true;
    in.event = event;
    Push(std::move(in), plat::Now());
  }

  void Push(Input in, plat::Millis readyAt) {
    {
      std::lock_guard<std::mutex> lk(m_);
      // Nothing overtakes what came before it.
      lastReadyAt_ = std::max(lastReadyAt_, readyAt);
      in.readyAt = lastReadyAt_;
      inputs_.push_back(std::move(in));
    }
    cv_.notify_all();
  }

  // --- the adapter's loop ---

  bool HeadReady() const { return !inputs_.empty() && inputs_.front().readyAt <= plat::Now(); }

  void LoopMain() {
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
            return stopping_ || outboxSignal_ || revived_ || inputs_.size() != queued ||
                   HeadReady();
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

  void OnEvent(const plat::CableEvent& e) {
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
  void TakeDtrRequest() {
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
  void OnRevived() {
    if (options_.discipline != LineDiscipline::kDsrDtr) return;
    if (state_ != TurnState::kIdle && state_ != TurnState::kOffer) return;
    if (cable_->PcLines().dtr && !dtrRequest_) TakeDtrRequest();
  }

  void OnBytes(const std::vector<std::uint8_t>& bytes) {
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
  void ToEngine(const std::vector<std::uint8_t>& wire) {
    const std::optional<Frame> frame = DecodePcFrame(Framing::kSerial, wire);
    if (frame && frame->type == kTypeCommand && frame->code == 0x21 && !frame->data.empty()) {
      pendingBaud_ = RateOfBaudCode(frame->data[0]);
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      ++stats_.pcFrames;
    }
    engine_->FromPc(wire);
    if (frame && (frame->code == 0x60 || frame->code == 0x61)) BeginReset();
    if (frame && frame->code == kGoToLoader) {
      engine_->AwaitIdle();
      if (engine_->InLoader()) EnterLoader();
    }
  }

  // --- the loader ---

  void EnterLoader() {
    {
      std::lock_guard<std::mutex> lk(m_);
      outbox_.clear();
    }
    assembler_.Clear();
    recv_.clear();
    dtrRequest_ = rtsRise_ = false;
    pendingBaud_ = 0;
    state_ = TurnState::kIdle;
    std::string version;
    engine_->UpdateConfig([&](AdapterConfig& c) { version = c.versionText; });
    loader_.SetFirmwareVersion(version);
    loaderBaud_ = 9600;
    SetLineBaud(loaderBaud_);
    cable_->SetLines(true, true);
  }

  void SetLineBaud(std::uint32_t baud) {
    cable_->SetBaud(baud);
    std::lock_guard<std::mutex> lk(m_);
    stats_.baud = baud;
  }

  void LoaderBytes(const std::vector<std::uint8_t>& bytes) {
    for (const AnswerPiece& piece : loader_.Feed(bytes)) {
      if (piece.delay > 0) plat::Delay(piece.delay);
      PaceOut(piece.bytes.size());
      cable_->Write(piece.bytes.data(), piece.bytes.size());
    }
    if (loader_.Baud() != static_cast<int>(loaderBaud_)) {
      loaderBaud_ = static_cast<std::uint32_t>(loader_.Baud());
      SetLineBaud(loaderBaud_);
    }
    if (!loader_.TakeStartRequest()) return;
    if (auto identity = loader_.FirmwareIdentity()) {
      engine_->UpdateConfig([&](AdapterConfig& c) {
        const auto buf = c.versionText.find(",BUF");
        c.versionText = *identity + (buf == std::string::npos ? "" : c.versionText.substr(buf));
      });
    }
    engine_->Reset();
    SetLineBaud(options_.openBaud);
    EnterIdle();
  }

  // The industrial adapter's text commands.
  void IndustrialBytes(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes) {
      if (b != '\r' && b != '\n') {
        if (industrialLine_.size() < 256) industrialLine_ += static_cast<char>(b);
        continue;
      }
      const std::string line = std::exchange(industrialLine_, {});
      if (line == "VR") {
        const std::string answer = std::string(kIndustrialIdentity) + "\r\n";
        PaceOut(answer.size());
        cable_->Write(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
      } else if (line == "FLASH") {
        engine_->FromPc(EncodePcFrame(Framing::kSerial, kTypeCommand, kGoToLoader, {}));
        engine_->AwaitIdle();
        if (engine_->InLoader()) EnterLoader();
        industrialLine_.clear();
        return;
      }
    }
  }

  // After a frame of the adapter went out whole.
  void AfterSent(const std::vector<std::uint8_t>& wire) {
    {
      std::lock_guard<std::mutex> lk(m_);
      ++stats_.framesSent;
    }
    // The acknowledgement of SetBaudRate is out at the old rate: switch.
    if (pendingBaud_ != 0 && wire.size() >= 5 && wire[0] == kTypeAck && wire[3] == 0x21 &&
        (wire[4] & kNakBit) == 0) {
      SetAdapterBaud(pendingBaud_);
      pendingBaud_ = 0;
    }
  }

  void SetAdapterBaud(std::uint32_t baud) {
    cable_->SetBaud(baud);
    std::lock_guard<std::mutex> lk(m_);
    stats_.baud = baud;
    ++stats_.baudSwitches;
  }

  void BeginReset(bool askedByPc = true) {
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

  void EnterIdle() {
    state_ = TurnState::kIdle;
    if (options_.discipline == LineDiscipline::kRtsCts) {
      cable_->SetLines(true, true);
    } else {
      cable_->SetLines(false, false);
    }
  }

  bool OutboxEmpty() const {
    std::lock_guard<std::mutex> lk(m_);
    return outbox_.empty();
  }

  std::optional<std::vector<std::uint8_t>> OutboxFront() const {
    std::lock_guard<std::mutex> lk(m_);
    if (outbox_.empty()) return std::nullopt;
    return outbox_.front();
  }

  void PopOutbox() {
    std::lock_guard<std::mutex> lk(m_);
    if (!outbox_.empty()) outbox_.pop_front();
  }

  // Waits until bytes about to go out have had their line time.
  void PaceOut(std::size_t n) {
    if (!options_.pace) return;
    outLineFreeUs_ = std::max(outLineFreeUs_, LineNowMicros()) + LineMicros(n);
    const plat::Millis due = (outLineFreeUs_ + 999) / 1000;
    if (due > plat::Now()) plat::Delay(due - plat::Now());
  }

  // Time-driven and queue-driven moves, until none applies.
  void Step() {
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

  void StepRtsCts() {
    while (auto wire = OutboxFront()) {
      PaceOut(wire->size());
      // Written only while the PC's RTS says it has room.
      const std::size_t put = cable_->WriteWhileRts(wire->data(), wire->size(), 5000);
      PopOutbox();
      if (put == wire->size()) AfterSent(*wire);
      if (state_ == TurnState::kResetting) return;
    }
  }

  void BackFromReceive() {
    recv_.clear();
    withdrawAt_ = plat::kForever;
    if (fromOffer_) {
      state_ = TurnState::kOffer;  // DSR stayed on
      rtsRise_ = false;
    } else {
      state_ = TurnState::kIdle;
    }
  }

  void StartReceive(bool fromOffer) {
    dtrRequest_ = false;
    fromOffer_ = fromOffer;
    recv_.clear();
    receiveStart_ = plat::Now();
    withdrawAt_ = cable_->PcLines().dtr ? plat::kForever : receiveStart_ + options_.withdrawGrace;
    cable_->SetCts(true);
    state_ = TurnState::kReceive;
  }

  void FinishReceive(std::uint8_t reply, const std::vector<std::uint8_t>* frame) {
    // CTS first: the PC must not start its next send turn before this one ends.
    cable_->SetCts(false);
    const std::uint8_t byte[1] = {reply};
    PaceOut(1);
    cable_->Write(byte, 1);
    if (reply != kAccepted) {
      std::lock_guard<std::mutex> lk(m_);
      ++stats_.pcFramesRefused;
    }
    BackFromReceive();
    if (frame) ToEngine(*frame);
  }

  // One move of the DSR/DTR machine; true when it moved.
  bool StepDsrDtr() {
    const plat::Millis now = plat::Now();
    switch (state_) {
      case TurnState::kIdle:
        if (dtrRequest_) {
          StartReceive(false);
          return true;
        }
        if (!OutboxEmpty() && !cable_->PcLines().dtr) {
          rtsRise_ = false;
          cable_->SetDsr(true);
          state_ = TurnState::kOffer;
          return true;
        }
        return false;

      case TurnState::kReceive: {
        if (recv_.size() >= 3) {
          const std::size_t size = PcFrameWireSize(Framing::kSerial, recv_);
          if (size == 0) {
            FinishReceive(kRefused, nullptr);
            return true;
          }
          if (recv_.size() >= size) {
            // The PC's write ends when its bytes are buffered: finish by length.
            std::vector<std::uint8_t> frame(recv_.begin(),
                                            recv_.begin() + static_cast<std::ptrdiff_t>(size));
            if (DecodePcFrame(Framing::kSerial, frame)) {
              FinishReceive(kAccepted, &frame);
            } else {
              FinishReceive(kRefused, nullptr);
            }
            return true;
          }
        }
        if (recv_.empty()) {
          const plat::Millis giveUp =
              EarlierOf(withdrawAt_, receiveStart_ + options_.recvFirstByte);
          if (now >= giveUp) {
            // The PC withdrew its request, or never wrote: no reply.
            cable_->SetCts(false);
            {
              std::lock_guard<std::mutex> lk(m_);
              ++stats_.withdrawals;
            }
            BackFromReceive();
            return true;
          }
          deadline_ = EarlierOf(deadline_, giveUp);
          return false;
        }
        if (now >= lastByteAt_ + options_.recvInterByte) {
          FinishReceive(kRefused, nullptr);  // cut short
          return true;
        }
        deadline_ = EarlierOf(deadline_, lastByteAt_ + options_.recvInterByte);
        return false;
      }

      case TurnState::kOffer: {
        if (dtrRequest_) {
          // The PC's frame goes first.
          StartReceive(true);
          return true;
        }
        const auto wire = OutboxFront();
        if (!wire) {
          cable_->SetDsr(false);
          state_ = TurnState::kIdle;
          return true;
        }
        if (!rtsRise_) return false;
        rtsRise_ = false;
        cable_->SetCts(true);
        PaceOut(wire->size());
        cable_->Write(wire->data(), wire->size());
        cable_->SetDsr(false);
        {
          std::lock_guard<std::mutex> lk(m_);
          ++stats_.framesOffered;
        }
        replyDeadline_ = plat::Now() + options_.replyWait;
        state_ = TurnState::kAwaitReply;
        return true;
      }

      case TurnState::kAwaitReply:
        if (now >= replyDeadline_) {
          cable_->SetCts(false);
          {
            std::lock_guard<std::mutex> lk(m_);
            ++stats_.repliesMissing;
          }
          OfferFailed();
          state_ = TurnState::kIdle;
          return true;
        }
        deadline_ = EarlierOf(deadline_, replyDeadline_);
        return false;

      case TurnState::kResetting:
        return false;
    }
    return false;
  }

  void OnReply(std::uint8_t reply) {
    cable_->SetCts(false);
    state_ = TurnState::kIdle;
    if (reply == kAccepted) {
      {
        std::lock_guard<std::mutex> lk(m_);
        ++stats_.repliesAccepted;
      }
      attempts_ = 0;
      if (auto wire = OutboxFront()) {
        PopOutbox();
        AfterSent(*wire);
      }
      return;
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      ++stats_.repliesRefused;
    }
    OfferFailed();
  }

  // A frame the PC refused or did not answer is offered again, a few times.
  void OfferFailed() {
    if (++attempts_ < options_.offerAttempts) return;
    attempts_ = 0;
    PopOutbox();
    std::lock_guard<std::mutex> lk(m_);
    ++stats_.framesAbandoned;
  }

  const SerialAdapterOptions options_;
  std::unique_ptr<plat::VirtualSerialAdapterEnd> cable_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Input> inputs_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  bool outboxSignal_ = false;
  bool stopping_ = false;
  bool silent_ = false;
  bool revived_ = false;
  int ignoreDtr_ = 0;
  plat::Millis lastReadyAt_ = 0;
  SerialAdapterStats stats_;

  // Input thread only.
  std::int64_t inLineFreeUs_ = 0;

  // Loop thread only.
  TurnState state_ = TurnState::kIdle;
  PcFrameAssembler assembler_{Framing::kSerial};
  std::vector<std::uint8_t> recv_;
  bool dtrRequest_ = false;
  bool rtsRise_ = false;
  bool fromOffer_ = false;
  bool breakOn_ = false;
  std::uint32_t pendingBaud_ = 0;
  int attempts_ = 0;
  plat::Millis deadline_ = plat::kForever;
  plat::Millis receiveStart_ = 0;
  plat::Millis lastByteAt_ = 0;
  plat::Millis withdrawAt_ = plat::kForever;
  plat::Millis replyDeadline_ = 0;
  plat::Millis resetEnd_ = 0;
  std::int64_t outLineFreeUs_ = 0;
  std::uint32_t loaderBaud_ = 9600;
  std::string industrialLine_;
  FlashLoader loader_;

  std::thread input_;
  std::thread loop_;
  // Last: its thread, which feeds the outbox, ends first.
  std::unique_ptr<AdapterEngine> engine_;
};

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
