#pragma once
// The DSR/DTR serial transport (QBXS32): the PC and the adapter take turns on
// the line through the modem lines. The PC asks with DTR and writes when the
// adapter gives CTS; the adapter announces a frame with DSR and writes when the
// PC gives RTS; the side that received answers one byte, 0xC0 (accepted) or
// 0xD0 (refused). One handshake thread does both directions and hands every
// good adapter frame to the decoder (every callback of the link runs on it).
//
// Every wait for the adapter's lines is bounded, so a dead adapter costs time
// but never holds the send lock for good: resets and closes still work.
#include <atomic>
#include <cstdint>
#include <thread>

#include "qbx/platform/sync.h"
#include "qbx/serial/serial_transport.h"

namespace qbx::serial {

// How long SerialSend, SetHostBaud and HardwareReset wait for the send lock.
inline constexpr plat::Millis kDsrDtrSendWait = 250;
// How long the handshake waits for DSR or CTS to drop after a frame.
inline constexpr plat::Millis kLineDropWait = 1000;
// The line-event wait of one cycle, after which the levels are looked at
// again (a frame queued while CTS is already on raises no event).
inline constexpr plat::Millis kLineEventSlice = 50;
// A receive turn that brought no frame (the adapter announced one and then
// sent nothing usable) is not repeated before this long, so a sender or a
// reset waiting for the send lock gets it in between.
inline constexpr plat::Millis kFruitlessTurnPause = 250;
// The first byte of an adapter frame is looked for in slices this long.
inline constexpr plat::Millis kFirstByteSlice = 10;
// SerialSend waits for a long frame to be sent: a tenth of a millisecond per
// byte, for frames of more than this many bytes.
inline constexpr std::uint16_t kSentWaitThreshold = 100;
// Hardware reset: break, then the adapter restarts.
inline constexpr plat::Millis kBreakLength = 5;
inline constexpr plat::Millis kAfterBreak = 200;
inline constexpr plat::Millis kResetSettle = 1500;
inline constexpr plat::Millis kAfterHardwareReset = 50;
// A closed port is left alone this long before it may be opened again.
inline constexpr plat::Millis kAfterClose = 1000;

class DsrDtrTransport final : public SerialTransport {
 public:
  explicit DsrDtrTransport(const driver::TransportConfig& config);
  ~DsrDtrTransport() override;

  // SerialSend: waits up to 250 ms for the send lock and a free slot (1 when
  // the lock is not had). A frame still waiting in the slot then is withdrawn
  // (counted; a sender waiting for it answers 1), and this one takes the slot
  // with a DTR request of its own. A frame of more than 100 bytes waits up to
  // count / 10 ms until the adapter answered it.
  driver::DriverStatus Send(const driver::FrameRecord& frame) override;
  driver::DriverStatus SetHostBaud(std::uint8_t index) override;
  // Modes 4 and 5 acknowledged; every other mode a hardware reset.
  driver::DriverStatus ResetAdapter(driver::LinkState& state, std::uint8_t mode) override;
  // DTR on (mode 0) or off, a 5 ms break, 200 ms, DTR off, 1500 ms. A frame
  // still waiting for the adapter is dropped: the adapter that would take it
  // has restarted. 1 when the send lock is not had within 250 ms.
  driver::DriverStatus HardwareReset(std::uint8_t mode);

 protected:
  plat::SerialSettings LineSettings() const override;
  plat::CommTimeouts PortTimeouts() const override;
  driver::DriverStatus StartThreads() override;
  void StopThreads() override;
  void AfterClose() override;

 private:
  void HandshakeMain();
  // Waits until a turn can run: DSR on with nothing to send, or a frame to
  // send with CTS on. False on a stop request.
  bool AwaitTurn(plat::SerialPort& port);
  // One receive turn; true when a good frame is in received_ to decode.
  enum class TurnEnd { kFrame, kRefused, kNothing };
  TurnEnd ReceiveTurn(plat::SerialPort& port);
  void SendTurn(plat::SerialPort& port);
  // Waits for the first byte of a receive turn as long as the header read
  // would; false when none came or a sender or reset wants the line.
  bool AwaitFirstByte(plat::SerialPort& port);
  // Drops the frame waiting in the slot (under the send lock).
  void WithdrawPending();
  // Waits (bounded) until CTS or DSR is off; false when it stayed on.
  bool AwaitLineOff(plat::SerialPort& port, bool cts);
  void Reply(plat::SerialPort& port, std::uint8_t reply);

  std::thread handshake_;
  plat::Event handshakeStarted_;
  // Held by each handshake cycle, and by SerialSend, SetHostBaud and
  // HardwareReset.
  ClockGate sendLock_;
  // A PC frame waits in slot_ (changed only under the send lock).
  std::atomic<bool> pending_{false};
  driver::FrameRecord slot_{};
  // Numbers the frames put in the slot; the last one withdrawn.
  std::uint64_t slotFrame_ = 0;
  std::atomic<std::uint64_t> withdrawnFrame_{0};
  // Set when the adapter answered a PC frame with any byte.
  plat::Event sent_;
  // Handshake-only state.
  driver::FrameRecord received_{};
  plat::Millis receiveHeldUntil_ = 0;
};

}  // namespace qbx::serial
