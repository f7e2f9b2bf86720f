#pragma once
// The RTS/CTS serial transport (QBXH32): frames flow freely both ways under
// hardware flow control. A reader thread assembles adapter frames and hands
// them to the decoder (every callback of the link runs on it), a writer thread
// puts the PC's frames on the line, and the asynchronous-transmit thread runs
// the frames sent without an acknowledgement wait.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "qbx/platform/sync.h"
#include "qbx/serial/frame_assembly.h"
#include "qbx/serial/serial_transport.h"

namespace qbx::serial {

// How long SerialSend waits for the writer to free its slot, and SetHostBaud
// for the reader to finish a frame.
inline constexpr plat::Millis kRtsCtsSendWait = 333;
// ResetQBX mode 0: CTS is looked at every 50 ms, at most 20 times.
inline constexpr plat::Millis kResetCtsPollPeriod = 50;
inline constexpr int kResetCtsPolls = 20;
// The reader reads the port at least this often even without a line event.
inline constexpr plat::Millis kReaderEventWait = 1000;
// "ModemPP": DTR is dropped this long at open.
inline constexpr plat::Millis kModemDtrPulse = 500;

class RtsCtsTransport final : public SerialTransport {
 public:
  explicit RtsCtsTransport(const driver::TransportConfig& config);
  ~RtsCtsTransport() override;

  // SerialSend: waits up to 333 ms until the writer has put the previous frame
  // on the line (1 when it has not), then hands this one over.
  driver::DriverStatus Send(const driver::FrameRecord& frame) override;
  driver::DriverStatus SetHostBaud(std::uint8_t index) override;
  // Modes 0 (no wait, then CTS watched for up to a second), 1 (no wait), 4 and
  // 5 (acknowledged); 49 for others.
  driver::DriverStatus ResetAdapter(driver::LinkState& state, std::uint8_t mode) override;

 protected:
  plat::SerialSettings LineSettings() const override;
  plat::CommTimeouts PortTimeouts() const override;
  driver::DriverStatus StartThreads() override;
  void StopThreads() override;

 private:
  void ReaderMain();
  void WriterMain();

  std::thread reader_;
  std::thread writer_;
  plat::Event readerStarted_;
  plat::Event writerStarted_;
  // Held by the reader while it reads one frame, and by SetHostBaud, so the
  // rate never changes within a frame.
  ClockGate portLock_;
  // The transmit slot: filled by Send while no frame is pending, emptied by the
  // writer once the frame is on the line.
  std::mutex slotMutex_;
  std::condition_variable slotCv_;
  bool pending_ = false;
  bool writerStop_ = false;
  driver::FrameRecord slot_{};
  // Reader-only state.
  StreamFrameReader assembler_;
  driver::FrameRecord received_{};
};

}  // namespace qbx::serial
