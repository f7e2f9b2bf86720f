#include "qbx/serial/rts_cts_transport.h"

#include <cstring>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/command_codes.h"
#include "qbx/driver/core_log.h"
#include "qbx/driver/transaction.h"

namespace qbx::serial {

namespace drv = qbx::driver;

RtsCtsTransport::RtsCtsTransport(const drv::TransportConfig& config) : SerialTransport(config) {}

RtsCtsTransport::~RtsCtsTransport() {
  Shutdown();
}

plat::SerialSettings RtsCtsTransport::LineSettings() const {
  plat::SerialSettings s;
  s.baud = kHostBaudTable[Settings().hostBaudIndex];
  s.flow = plat::SerialFlow::kRtsCtsHandshake;
  s.dtr = true;
  return s;
}

plat::CommTimeouts RtsCtsTransport::PortTimeouts() const {
  return kRtsCtsTimeouts;
}

drv::DriverStatus RtsCtsTransport::StartThreads() {
  reader_ = std::thread([this] { ReaderMain(); });
  readerStarted_.Wait();
  writer_ = std::thread([this] { WriterMain(); });
  writerStarted_.Wait();
  if (Settings().modemPP) {
    // The modem hangs up and comes back; its line is slower to answer.
    const auto port = Port();
    if (!port->SetDtr(false)) return drv::kTransportObjects;
    Pause(kModemDtrPulse);
    if (!port->SetDtr(true)) return drv::kTransportObjects;
    port->SetTimeouts(kRtsCtsModemTimeouts);
  }
  return drv::kSuccess;
}

void RtsCtsTransport::StopThreads() {
  portLock_.Abort();
  {
    std::lock_guard<std::mutex> lk(slotMutex_);
    writerStop_ = true;
  }
  slotCv_.notify_all();
  JoinOrRelease(reader_);
  JoinOrRelease(writer_);
}

void RtsCtsTransport::ReaderMain() {
  const auto port = Port();
  // What came before the link was opened is not for it.
  port->Purge(true, true);
  Pause(100);
  port->Purge(true, false);
  readerStarted_.Set();

  PortSource source(*port, StopFlag());
  while (!StopAsked()) {
    if (!assembler_.HasBufferedBytes()) {
      // A time-out counts as a received character: the port is read at least
      // once a second whatever the line events say.
      std::uint32_t fired = 0;
      const plat::SerialIo waited = port->WaitEvent(plat::kEvRxChar, kReaderEventWait, fired);
      if (waited == plat::SerialIo::kCancelled) return;
      if (waited == plat::SerialIo::kGone || waited == plat::SerialIo::kError) {
        // The device is gone: look again later rather than spin.
        if (Pause(100)) return;
        continue;
      }
    }
    // One frame; with POLL, every frame that follows at once.
    for (bool more = true; more && !StopAsked();) {
      if (!portLock_.Lock()) return;
      const Assembly got = assembler_.Next(source, received_);
      portLock_.Unlock();
      switch (got) {
        case Assembly::kStopped:
          return;
        case Assembly::kNothing:
          more = false;
          break;
        case Assembly::kDropped:
          // Dropped without an answer; the bytes after it are scanned at once.
          counters_.framesDropped.fetch_add(1);
          break;
        case Assembly::kFrame:
          // Decoded outside the port lock, so a baud change waits for no callback.
          if (!Deliver(received_)) return;
          std::this_thread::yield();
          more = Settings().poll;
          break;
      }
    }
  }
}

void RtsCtsTransport::WriterMain() {
  const auto port = Port();
  port->Purge(false, true);
  writerStarted_.Set();
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(slotMutex_);
      slotCv_.wait(lk, [this] { return pending_ || writerStop_; });
      if (writerStop_) return;
    }
    // The slot is the writer's while it is pending.
    std::size_t put = 0;
    const plat::SerialIo wrote = port->Write(slot_.frame, slot_.count, put);
    if (put == slot_.count) {
      counters_.framesWritten.fetch_add(1);
    } else if (!StopAsked()) {
      // The adapter holds a truncated frame now; the rest is not sent later.
      counters_.partialWrites.fetch_add(1);
      drv::LogNote("COM%d: %zu of %u bytes of a frame went out before the write time-out",
                   Settings().comNumber, put, static_cast<unsigned>(slot_.count));
    }
    {
      std::lock_guard<std::mutex> lk(slotMutex_);
      pending_ = false;
    }
    slotCv_.notify_all();
    if (wrote == plat::SerialIo::kCancelled) return;
  }
}

drv::DriverStatus RtsCtsTransport::Send(const drv::FrameRecord& frame) {
  if (frame.count == 0 || frame.count > drv::kFrameAreaSize) return drv::kBadLength;
  {
    std::unique_lock<std::mutex> lk(slotMutex_);
    // The previous frame must be on the line first: it is never replaced.
    const bool free =
        plat::CurrentClock().WaitUntil(slotCv_, lk, plat::DeadlineAfter(kRtsCtsSendWait),
                                       [this] { return !pending_ || writerStop_; });
    if (!free || writerStop_) return drv::kNoAnswer;
    slot_.count = frame.count;
    std::memcpy(slot_.headerReserved, frame.headerReserved, sizeof slot_.headerReserved);
    slot_.record = frame.record;
    std::memcpy(slot_.frame, frame.frame, frame.count);
    pending_ = true;
  }
  slotCv_.notify_all();
  return drv::kSuccess;
}

drv::DriverStatus RtsCtsTransport::SetHostBaud(std::uint8_t index) {
  if (index > kMaxHostBaudIndex) return drv::kBadBaudArguments;
  if (!portLock_.LockWithin(kRtsCtsSendWait)) return drv::kNoAnswer;
  const auto port = Port();
  const bool changed = port && port->SetBaud(kHostBaudTable[index]);
  portLock_.Unlock();
  return changed ? drv::kSuccess : drv::kWaitFailed;
}

drv::DriverStatus RtsCtsTransport::ResetAdapter(drv::LinkState& state, std::uint8_t mode) {
  drv::FrameRecord frame{};
  switch (mode) {
    case 0: {
      drv::BeginCommand(frame, drv::kUnacknowledgedFrame, drv::kCodeReset);
      drv::FinishCommand(frame);
      const drv::DriverStatus sent = Send(frame);
      // The adapter drops CTS while it resets; give it up to a second.
      for (int poll = 0; poll < kResetCtsPolls; ++poll) {
        const auto port = Port();
        plat::ModemLines lines;
        if (!port || !port->GetModemLines(lines) || !lines.cts) break;
        if (Pause(kResetCtsPollPeriod)) break;
      }
      return sent;
    }
    case 1:
      drv::BeginCommand(frame, drv::kCommandFrame, static_cast<std::uint8_t>(drv::kCodeReset + 1));
      drv::FinishCommand(frame);
      return Send(frame);
    case 4:
    case 5:
      drv::BeginCommand(frame, drv::kCommandFrame,
                        static_cast<std::uint8_t>(drv::kCodeReset + mode));
      drv::FinishCommand(frame);
      return drv::SendAdapterCommand(state, &state.Ack(drv::FlagPair::kResetMode45), frame);
    default:
      return drv::kBadResetMode;
  }
}

}  // namespace qbx::serial
