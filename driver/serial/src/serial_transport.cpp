#include "qbx/serial/serial_transport.h"

#include <system_error>

#include "qbx/driver/core_log.h"
#include "qbx/driver/decoder.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"

namespace qbx::serial {

namespace {

// Opens and closes of serial ports in this library run one at a time, and
// every path out of them releases the lock.
std::mutex& OpenMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

SerialTransport::SerialTransport(const driver::TransportConfig& config)
    : config_(config), settings_(SerialPortSettings::From(config)) {}

SerialTransport::~SerialTransport() {
  // The derived class has stopped its threads; only the asynchronous one may
  // be left when the transport was never closed.
  StopAll();
}

std::size_t SerialTransport::PortSource::Read(std::uint8_t* buffer, std::size_t n) {
  std::size_t got = 0;
  port_.Read(buffer, n, got);
  return got;
}

driver::DriverStatus SerialTransport::Open(driver::LinkState& state) {
  if (settings_.hostBaudIndex > kMaxHostBaudIndex) return driver::kBadHostBaudIndex;
  std::lock_guard<std::mutex> serial(OpenMutex());
  state_ = &state;

  plat::SerialOpenFailure failure;
  std::unique_ptr<plat::SerialPort> port = plat::OpenSerialPort(settings_.comNumber, &failure);
  if (!port) {
    driver::LogNote("COM%d cannot be opened: %s (%s)", settings_.comNumber,
                    plat::SerialOpenErrorName(failure.error), failure.detail.c_str());
    return driver::kTransportObjects;
  }
  if (!port->Configure(LineSettings())) {
    driver::LogNote("COM%d refuses its line settings", settings_.comNumber);
    return driver::kTransportObjects;
  }
  port->SetTimeouts(PortTimeouts());
  {
    std::lock_guard<std::mutex> lk(portMutex_);
    port_ = std::move(port);
  }

  running_ = true;
  driver::DriverStatus started = driver::kSuccess;
  try {
    started = StartThreads();
    if (started == driver::kSuccess) {
      asyncThread_ = std::thread([this] { AsyncMain(); });
    }
  } catch (const std::system_error&) {
    started = driver::kNoResources;
  }
  if (started != driver::kSuccess) StopAll();
  return started;
}

driver::DriverStatus SerialTransport::Close() {
  {
    std::lock_guard<std::mutex> serial(OpenMutex());
    StopAll();
  }
  AfterClose();
  return driver::kSuccess;
}

void SerialTransport::Shutdown() {
  StopAll();
}

void SerialTransport::StopAll() {
  if (!running_) {
    std::lock_guard<std::mutex> lk(portMutex_);
    port_.reset();
    return;
  }
  running_ = false;
  stop_.store(true);
  stopEvent_.Set();
  if (const auto port = Port()) port->Cancel();
  asyncQueue_.Close();
  StopThreads();
  JoinOrRelease(asyncThread_);
  // The port goes now, so the COM port can be opened again at once; a caller
  // still holding it finishes its one call first.
  std::lock_guard<std::mutex> lk(portMutex_);
  port_.reset();
}

void SerialTransport::JoinOrRelease(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

std::shared_ptr<plat::SerialPort> SerialTransport::Port() const {
  std::lock_guard<std::mutex> lk(portMutex_);
  return port_;
}

driver::DriverStatus SerialTransport::SendOnly(const driver::FrameRecord& frame) {
  if (frame.count == 0 || frame.count > driver::kFrameAreaSize) return driver::kBadLength;
  const plat::Millis wait = state_ ? state_->config.responseTimeout : 0;
  return asyncQueue_.Push(frame, wait) ? driver::kSuccess : driver::kAsyncSlotFailed;
}

void SerialTransport::AsyncMain() {
  driver::FrameRecord frame{};
  while (asyncQueue_.Pop(frame)) {
    if (stop_.load()) break;
    // Fire and forget: nobody waits for these frames' answers.
    static_cast<void>(driver::SendAdapterCommand(*state_, nullptr, frame));
  }
}

driver::PortMatch SerialTransport::MatchPort(const driver::AdapterTransport& open) const {
  const auto* other = dynamic_cast<const SerialTransport*>(&open);
  if (!other || other->settings_.comNumber != settings_.comNumber) return driver::PortMatch::kOther;
  return other->settings_.hostBaudIndex == settings_.hostBaudIndex ? driver::PortMatch::kSame
                                                                   : driver::PortMatch::kClash;
}

std::int16_t SerialTransport::PortNumber() const {
  return static_cast<std::int16_t>(settings_.comNumber);
}

bool SerialTransport::Deliver(driver::FrameRecord& frame) {
  // While the link is registered, hold it for the decode: a callback may close
  // it, and the decoder goes on using the state after the callback returns.
  std::shared_ptr<driver::LinkState> keep;
  if (const std::uint16_t handle = state_->handle.load(); handle != 0) {
    keep = driver::FindLink(handle);
    if (keep.get() != state_) keep.reset();
  }
  counters_.framesDecoded.fetch_add(1);
  driver::DecodeMessage(*state_, frame);
  if (!stop_.load()) return true;
  // Closed from within the decode: this may drop the last reference to the
  // link, and this transport with it.
  keep.reset();
  return false;
}

bool SerialTransport::ModemLinesNow(plat::ModemLines& lines) const {
  const auto port = Port();
  return port && port->GetModemLines(lines);
}

SerialCounters SerialTransport::Counters() const {
  SerialCounters c;
  c.framesDecoded = counters_.framesDecoded.load();
  c.framesDropped = counters_.framesDropped.load();
  c.framesWritten = counters_.framesWritten.load();
  c.partialWrites = counters_.partialWrites.load();
  c.repliesSent = counters_.repliesSent.load();
  c.refusalsSent = counters_.refusalsSent.load();
  c.acceptedByAdapter = counters_.acceptedByAdapter.load();
  c.otherReplies = counters_.otherReplies.load();
  c.lineWaitsTimedOut = counters_.lineWaitsTimedOut.load();
  c.framesWithdrawn = counters_.framesWithdrawn.load();
  return c;
}

}  // namespace qbx::serial
