#pragma once
// The serial adapter's inside, shared by its files: the threads, the line
// changes and the RTS/CTS discipline (serial_adapter.cpp), and the DSR/DTR turn
// taking (serial_dsr_dtr.cpp), the loader and the industrial kind
// (serial_loader.cpp). The loop thread owns the lines and the turn
// state; the lock guards what the other threads hand over.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/sim/frames.h"
#include "qbx/sim/serial_adapter.h"

namespace qbx::sim {

namespace serial_detail {

// The PC's answers to an adapter frame, and the adapter's to a PC frame.
constexpr std::uint8_t kAccepted = 0xC0;
constexpr std::uint8_t kRefused = 0xD0;
// The firmware's jump to the loader.
constexpr std::uint8_t kGoToLoader = 0x31;

// Waits the adapter's PC frames and line changes pass through, in the order
// they happened, with the time each has fully arrived (line time when paced).
struct Input {
  bool isEvent = false;
  bool powerCycle = false;  // the adapter's own restart, not the PC's doing
  qbx::plat::CableEvent event;
  std::vector<std::uint8_t> bytes;
  qbx::plat::Millis readyAt = 0;
};

enum class TurnState {
  kIdle,
  kReceive,
  kOffer,
  kAwaitReply,
  kResetting,
};

inline qbx::plat::Millis EarlierOf(qbx::plat::Millis a, qbx::plat::Millis b) {
  if (a == qbx::plat::kForever) return b;
  if (b == qbx::plat::kForever) return a;
  return std::min(a, b);
}

}  // namespace serial_detail

class SerialAdapter::Impl {
 public:
  Impl(SerialAdapterOptions options, std::unique_ptr<qbx::plat::VirtualSerialAdapterEnd> cable);
  ~Impl();

  AdapterEngine& Engine() { return *engine_; }
  FlashLoader& Loader() { return loader_; }
  qbx::plat::VirtualSerialAdapterEnd& Cable() { return *cable_; }
  const SerialAdapterOptions& Options() const { return options_; }
  SerialAdapterStats Stats() const;
  void SetSilent(bool silent);
  void IgnoreDtrRequests(int n);
  void PowerCycle();

 private:
  using Input = serial_detail::Input;
  using TurnState = serial_detail::TurnState;

  // --- feeding the loop ---
  void ToPcQueue(std::vector<std::uint8_t> wire);
  void InputMain();
  std::uint32_t LineBaud() const;
  std::int64_t LineMicros(std::size_t n) const;
  void PushBytes(const std::uint8_t* data, std::size_t n);
  void PushEvent(const qbx::plat::CableEvent& event);
  void Push(Input in, qbx::plat::Millis readyAt);

  // --- the adapter's loop ---
  bool HeadReady() const;
  void LoopMain();
  void OnEvent(const qbx::plat::CableEvent& e);
  void TakeDtrRequest();
  void OnRevived();

  // --- the loader and the industrial kind (serial_loader.cpp) ---
  void EnterLoader();
  void SetLineBaud(std::uint32_t baud);
  void LoaderBytes(const std::vector<std::uint8_t>& bytes);
  void IndustrialBytes(const std::vector<std::uint8_t>& bytes);
  void OnBytes(const std::vector<std::uint8_t>& bytes);
  void ToEngine(const std::vector<std::uint8_t>& wire);
  void AfterSent(const std::vector<std::uint8_t>& wire);
  void SetAdapterBaud(std::uint32_t baud);
  void BeginReset(bool askedByPc = true);
  void EnterIdle();
  bool OutboxEmpty() const;
  std::optional<std::vector<std::uint8_t>> OutboxFront() const;
  void PopOutbox();
  void PaceOut(std::size_t n);
  // One more of a statistic (the lock is taken here).
  void Count(int SerialAdapterStats::*field);
  void Step();
  void StepRtsCts();

  // --- DSR/DTR turn taking (serial_dsr_dtr.cpp) ---
  bool StepDsrDtr();
  // True once `due` has come; until then the loop wakes for it.
  bool Reached(qbx::plat::Millis now, qbx::plat::Millis due);
  bool StepIdle();
  bool StepReceive(qbx::plat::Millis now);
  bool FinishByLength();
  bool AwaitFirstByte(qbx::plat::Millis now);
  bool StepOffer();
  bool StepAwaitReply(qbx::plat::Millis now);
  void BackFromReceive();
  void StartReceive(bool fromOffer);
  void FinishReceive(std::uint8_t reply, const std::vector<std::uint8_t>* frame);
  void OnReply(std::uint8_t reply);
  void OfferFailed();

  const SerialAdapterOptions options_;
  std::unique_ptr<qbx::plat::VirtualSerialAdapterEnd> cable_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Input> inputs_;
  std::deque<std::vector<std::uint8_t>> outbox_;
  bool outboxSignal_ = false;
  bool stopping_ = false;
  bool silent_ = false;
  bool revived_ = false;
  int ignoreDtr_ = 0;
  qbx::plat::Millis lastReadyAt_ = 0;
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
  qbx::plat::Millis deadline_ = qbx::plat::kForever;
  qbx::plat::Millis receiveStart_ = 0;
  qbx::plat::Millis lastByteAt_ = 0;
  qbx::plat::Millis withdrawAt_ = qbx::plat::kForever;
  qbx::plat::Millis replyDeadline_ = 0;
  qbx::plat::Millis resetEnd_ = 0;
  std::int64_t outLineFreeUs_ = 0;
  std::uint32_t loaderBaud_ = 9600;
  std::string industrialLine_;
  FlashLoader loader_;

  std::thread input_;
  std::thread loop_;
  // Last: its thread, which feeds the outbox, ends first.
  std::unique_ptr<AdapterEngine> engine_;
};

}  // namespace qbx::sim
