#pragma once
// What the two serial transports share: the port named by the TransportConfig,
// the link sharing rule, the asynchronous-transmit thread with its bounded
// queue, the process-wide open lock, and the cooperative stop of their threads.
//
// Threads stop cooperatively: Close asks them to stop, cancels the port (which
// wakes every blocked port call) and joins them. A close that runs on the
// transport's own receive thread (a callback closing its link) does not join
// that thread: the thread keeps the link alive until its decode returns and
// then ends without touching the transport again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "qbx/driver/adapter_transport.h"
#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"
#include "qbx/platform/serial.h"
#include "qbx/platform/sync.h"
#include "qbx/serial/frame_assembly.h"
#include "qbx/serial/serial_config.h"
#include "qbx/serial/serial_sync.h"

namespace qbx::serial {

// What a transport counted, for traces and tests.
struct SerialCounters {
  std::uint64_t framesDecoded = 0;
  std::uint64_t framesDropped = 0;      // bad frames from the adapter
  std::uint64_t framesWritten = 0;      // PC frames written whole
  std::uint64_t partialWrites = 0;      // PC frames cut short by the write time-out
  std::uint64_t repliesSent = 0;        // DSR/DTR: 0xC0 and 0xD0 written
  std::uint64_t refusalsSent = 0;       // DSR/DTR: of them 0xD0
  std::uint64_t acceptedByAdapter = 0;  // DSR/DTR: 0xC0 read after a PC frame
  std::uint64_t otherReplies = 0;       // DSR/DTR: another byte read there
  std::uint64_t lineWaitsTimedOut = 0;  // DSR/DTR: DSR or CTS did not drop in time
  std::uint64_t framesWithdrawn = 0;    // DSR/DTR: PC frames the adapter never took
};

class SerialTransport : public driver::AdapterTransport {
 public:
  explicit SerialTransport(const driver::TransportConfig& config);
  ~SerialTransport() override;

  // --- AdapterTransport ---
  driver::DriverStatus Open(driver::LinkState& state) final;
  driver::DriverStatus Close() final;
  // QueueAsync: the frame waits in the queue for the asynchronous-transmit
  // thread, which runs it as a transaction without acknowledgement wait. 20
  // when the queue stays full for a whole ResponseTimeout, or the port closed.
  driver::DriverStatus SendOnly(const driver::FrameRecord& frame) final;
  // Ports are the same when their COM numbers are; they then share the link
  // when their baud bytes are equal too, else the open answers 35.
  driver::PortMatch MatchPort(const driver::AdapterTransport& open) const final;
  bool FramesCarryChecksum() const final { return true; }
  std::int16_t PortNumber() const final;
  bool ViaModem() const final { return settings_.modemPP; }

  // --- behind the serial exports ---
  // Switches the PC's port to HostBaudTable[index] between frames: 0, 1 when
  // the port is busy for longer than the transport's bound, 28 when the port
  // refuses the rate.
  virtual driver::DriverStatus SetHostBaud(std::uint8_t index) = 0;
  // ResetQBX of the transport.
  virtual driver::DriverStatus ResetAdapter(driver::LinkState& state, std::uint8_t mode) = 0;

  // The adapter's CTS and DSR as the port sees them now (false when closed).
  bool ModemLinesNow(plat::ModemLines& lines) const;

  const SerialPortSettings& Settings() const { return settings_; }
  const driver::TransportConfig& Config() const { return config_; }
  SerialCounters Counters() const;

 protected:
  virtual plat::SerialSettings LineSettings() const = 0;
  virtual plat::CommTimeouts PortTimeouts() const = 0;
  // Starts the discipline's own threads once the port is open (they take the
  // port from Port()); may throw std::system_error when a thread cannot start.
  virtual driver::DriverStatus StartThreads() = 0;
  // Wakes the discipline's threads after stop was asked (the port is cancelled
  // by the caller), then joins them (JoinOrRelease).
  virtual void StopThreads() = 0;
  // The discipline's pause after a close.
  virtual void AfterClose() {}

  // Stops everything started so far; for the derived destructors, which must
  // stop the threads while their members still exist.
  void Shutdown();

  std::shared_ptr<plat::SerialPort> Port() const;
  driver::LinkState* State() const { return state_; }
  bool StopAsked() const { return stop_.load(); }
  const std::atomic<bool>& StopFlag() const { return stop_; }
  // Sleeps on the platform clock; true when a stop request ended it early.
  bool Pause(plat::Millis ms) { return stopEvent_.Wait(ms); }
  // Hands a frame to the decoder. False when the transport was closed during
  // the decode (from one of its callbacks): the transport may then be gone,
  // and the calling thread must return at once without touching it.
  bool Deliver(driver::FrameRecord& frame);
  // Joins a thread, or, when it is the calling one, lets it end on its own.
  static void JoinOrRelease(std::thread& thread);

  // A port read for the frame assembly, ended by a stop request.
  class PortSource final : public ByteSource {
   public:
    PortSource(plat::SerialPort& port, const std::atomic<bool>& stop) : port_(port), stop_(stop) {}
    std::size_t Read(std::uint8_t* buffer, std::size_t n) override;
    bool StopAsked() const override { return stop_.load(); }

   private:
    plat::SerialPort& port_;
    const std::atomic<bool>& stop_;
  };

  // Counters, updated by the transport's threads.
  struct AtomicCounters {
    std::atomic<std::uint64_t> framesDecoded{0}, framesDropped{0}, framesWritten{0},
        partialWrites{0}, repliesSent{0}, refusalsSent{0}, acceptedByAdapter{0}, otherReplies{0},
        lineWaitsTimedOut{0}, framesWithdrawn{0};
  } counters_;

 private:
  void AsyncMain();
  void StopAll();

  const driver::TransportConfig config_;
  const SerialPortSettings settings_;
  driver::LinkState* state_ = nullptr;
  mutable std::mutex portMutex_;
  std::shared_ptr<plat::SerialPort> port_;
  std::atomic<bool> stop_{false};
  plat::Event stopEvent_{plat::EventReset::kManual};
  AsyncFrameQueue asyncQueue_;
  std::thread asyncThread_;
  bool running_ = false;  // threads started and not yet stopped
};

}  // namespace qbx::serial
