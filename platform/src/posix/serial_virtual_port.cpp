// COM ports on a virtual serial cable: the PC's end of the socket a simulator's
// adapter end serves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "lock_file.h"
#include "qbx/platform/sync.h"
#include "serial_backends.h"
#include "serial_cable_protocol.h"
#include "serial_cable_socket.h"
#include "serial_timeouts.h"

namespace qbx::plat::serial {

namespace {

using cable::CableSocket;
using cable::Message;
using cable::MessageType;

// A new port's speed, as a COM port's driver would start.
constexpr std::uint32_t kInitialBaud = 9600;
// Under the RTS/CTS handshake RTS drops when this much waits unread and comes
// back below the low mark, as a Windows port with 2048-byte queues does.
constexpr std::size_t kRtsOffFill = 2048;
constexpr std::size_t kRtsOnFill = 1024;
// Beyond this the receive queue overruns and bytes are lost.
constexpr std::size_t kRxCapacity = 64 * 1024;
// How long the simulator may take to grant the port (platform clock).
constexpr Millis kWelcomeTimeout = 5000;

class VirtualPort final : public SerialPort, private ReadSource, private WriteSink {
 public:
  VirtualPort(std::unique_ptr<CableSocket> sock, int lockFd)
      : sock_(std::move(sock)), lockFd_(lockFd) {
    pump_ = std::thread([this] { Pump(); });
  }

  ~VirtualPort() override {
    sock_->Shutdown();
    if (pump_.joinable()) pump_.join();
    close(lockFd_);
  }

  VirtualPort(const VirtualPort&) = delete;
  VirtualPort& operator=(const VirtualPort&) = delete;

  // Introduces the port and waits for the simulator's answer.
  SerialOpenError Greet(std::string& detail) {
    Message hello;
    hello.type = MessageType::kHello;
    hello.version = cable::kVersion;
    hello.lines = 0;
    hello.baud = kInitialBaud;
    // Sent or not, the answer tells: a busy port is refused at once and the
    // refusal waits in the socket.
    sock_->Send(hello);
    std::unique_lock<std::mutex> lk(m_);
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(kWelcomeTimeout),
                             [this] { return welcomed_ || busy_ || gone_; });
    if (busy_) {
      detail = "another PC holds the virtual port";
      return SerialOpenError::kBusy;
    }
    if (!welcomed_) {
      detail = "the simulator did not answer";
      return SerialOpenError::kNotFound;
    }
    return SerialOpenError::kNone;
  }

  bool Configure(const SerialSettings& s) override {
    if (s.baud == 0) return false;
    // As one piece, so the handshake's own RTS cannot slip in between.
    std::lock_guard<std::mutex> order(orderMutex_);
    {
      std::lock_guard<std::mutex> lk(m_);
      flow_ = s.flow;
    }
    if (!SetBaudInOrder(s.baud) || !ChangeLineInOrder(cable::kDtr, s.dtr)) return false;
    if (s.flow == SerialFlow::kRtsCtsHandshake) return SyncHandshakeRtsInOrder();
    return ChangeLineInOrder(cable::kRts, s.rts);
  }

  bool SetBaud(std::uint32_t baud) override {
    std::lock_guard<std::mutex> order(orderMutex_);
    return SetBaudInOrder(baud);
  }

  std::uint32_t Baud() const override {
    std::lock_guard<std::mutex> lk(m_);
    return baud_;
  }

  bool SetTimeouts(const CommTimeouts& t) override {
    std::lock_guard<std::mutex> lk(m_);
    if (gone_) return false;
    timeouts_ = t;
    return true;
  }

  CommTimeouts Timeouts() const override {
    std::lock_guard<std::mutex> lk(m_);
    return timeouts_;
  }

  SerialIo Read(std::uint8_t* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    std::lock_guard<std::mutex> serial(readMutex_);
    if (IsCancelled()) return SerialIo::kCancelled;
    return ReadWithTimeouts(*this, Timeouts(), buffer, n, got);
  }

  SerialIo Write(const std::uint8_t* data, std::size_t n, std::size_t& put) override {
    put = 0;
    std::lock_guard<std::mutex> serial(writeMutex_);
    if (IsCancelled()) return SerialIo::kCancelled;
    return WriteWithTimeouts(*this, Timeouts(), data, n, put);
  }

  bool GetModemLines(ModemLines& lines) override {
    std::lock_guard<std::mutex> lk(m_);
    if (gone_) return false;
    lines.cts = (adLines_ & cable::kCts) != 0;
    lines.dsr = (adLines_ & cable::kDsr) != 0;
    return true;
  }

  bool HasModemLines() const override { return true; }

  bool SetDtr(bool on) override { return ChangeLine(cable::kDtr, on); }

  bool SetRts(bool on) override {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (flow_ == SerialFlow::kRtsCtsHandshake) return false;
    }
    return ChangeLine(cable::kRts, on);
  }

  bool SetBreak(bool on) override { return ChangeLine(cable::kBreak, on); }

  bool Purge(bool rx, bool /*tx: nothing waits to go out*/) override {
    if (rx) {
      {
        std::lock_guard<std::mutex> lk(m_);
        rx_.clear();
      }
      SyncHandshakeRts();
    }
    return true;
  }

  SerialIo WaitEvent(std::uint32_t mask, Millis timeout, std::uint32_t& fired) override {
    fired = 0;
    std::unique_lock<std::mutex> lk(m_);
    auto pending = [&] {
      return (latched_ & mask) | ((mask & kEvRxChar) && !rx_.empty() ? kEvRxChar : 0);
    };
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout),
                             [&] { return cancelled_ || gone_ || pending() != 0; });
    if (cancelled_) return SerialIo::kCancelled;
    fired = pending();
    if (fired != 0) {
      latched_ = 0;
      return SerialIo::kOk;
    }
    return gone_ ? SerialIo::kGone : SerialIo::kTimeout;
  }

  void Cancel() override {
    {
      std::lock_guard<std::mutex> lk(m_);
      cancelled_ = true;
    }
    cv_.notify_all();
    cancelWake_.Signal();
  }

 private:
  bool IsCancelled() {
    std::lock_guard<std::mutex> lk(m_);
    return cancelled_;
  }

  // --- ReadSource ---
  SerialIo Take(std::uint8_t* buffer, std::size_t n, std::size_t& got) override {
    {
      std::lock_guard<std::mutex> lk(m_);
      got = std::min(n, rx_.size());
      std::copy_n(rx_.begin(), got, buffer);
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
      if (got == 0) return gone_ ? SerialIo::kGone : SerialIo::kOk;
    }
    SyncHandshakeRts();
    return SerialIo::kOk;
  }

  WaitOutcome AwaitData(Millis deadline) override {
    std::unique_lock<std::mutex> lk(m_);
    const bool ready = CurrentClock().WaitUntil(
        cv_, lk, deadline, [this] { return cancelled_ || gone_ || !rx_.empty(); });
    if (cancelled_) return WaitOutcome::kCancelled;
    return ready ? WaitOutcome::kReady : WaitOutcome::kTimeout;
  }

  // --- WriteSink ---
  SerialIo Push(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    taken = 0;
    std::uint32_t baud;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (cancelled_) return SerialIo::kCancelled;
      if (gone_) return SerialIo::kGone;
      if (flow_ != SerialFlow::kNone && (adLines_ & cable::kCts) == 0) return SerialIo::kOk;
      baud = baud_;
    }
    std::lock_guard<std::mutex> order(orderMutex_);
    while (taken < n) {
      Message m;
      m.type = MessageType::kData;
      m.baud = baud;
      const std::size_t k = std::min(n - taken, cable::kMaxDataBytes);
      m.data.assign(data + taken, data + taken + k);
      if (!sock_->Send(m, &cancelWake_))
        return IsCancelled() ? SerialIo::kCancelled : SerialIo::kGone;
      taken += k;
    }
    return SerialIo::kOk;
  }

  std::size_t Unsent() override { return 0; }
  void DropUnsent() override {}

  WaitOutcome AwaitProgress(Millis deadline) override {
    std::unique_lock<std::mutex> lk(m_);
    const bool ready = CurrentClock().WaitUntil(cv_, lk, deadline, [this] {
      return cancelled_ || gone_ || flow_ == SerialFlow::kNone || (adLines_ & cable::kCts) != 0;
    });
    if (cancelled_) return WaitOutcome::kCancelled;
    return ready ? WaitOutcome::kReady : WaitOutcome::kTimeout;
  }

  // --- lines ---
  // The ...InOrder functions run under orderMutex_, so what they send keeps
  // the order in which it happened.
  bool SetBaudInOrder(std::uint32_t baud) {
    if (baud == 0) return false;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (gone_) return false;
      if (baud_ == baud) return true;
      baud_ = baud;
    }
    Message m;
    m.type = MessageType::kPcBaud;
    m.baud = baud;
    return sock_->Send(m);
  }

  // One change of one of our lines, sent as a message of its own.
  bool ChangeLineInOrder(std::uint8_t bit, bool on) {
    Message m;
    m.type = MessageType::kPcLines;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (gone_) return false;
      if (((pcLines_ & bit) != 0) == on) return true;
      pcLines_ ^= bit;
      m.lines = pcLines_;
    }
    return sock_->Send(m);
  }

  bool ChangeLine(std::uint8_t bit, bool on) {
    std::lock_guard<std::mutex> order(orderMutex_);
    return ChangeLineInOrder(bit, on);
  }

  // RTS from the room in the receive queue, under the handshake.
  bool SyncHandshakeRtsInOrder() {
    bool on;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (flow_ != SerialFlow::kRtsCtsHandshake) return true;
      const bool now = (pcLines_ & cable::kRts) != 0;
      on = now ? rx_.size() < kRtsOffFill : rx_.size() < kRtsOnFill;
    }
    return ChangeLineInOrder(cable::kRts, on);
  }

  bool SyncHandshakeRts() {
    std::lock_guard<std::mutex> order(orderMutex_);
    return SyncHandshakeRtsInOrder();
  }

  // --- from the adapter ---
  void Pump() {
    while (sock_->AwaitReadable()) {
      const bool ok = sock_->Receive([this](Message& m) { Handle(m); });
      SyncHandshakeRts();
      if (!ok) break;
    }
    {
      std::lock_guard<std::mutex> lk(m_);
      gone_ = true;
    }
    cv_.notify_all();
  }

  void Handle(Message& m) {
    {
      std::lock_guard<std::mutex> lk(m_);
      switch (m.type) {
        case MessageType::kWelcome:
          adLines_ = m.lines;
          welcomed_ = true;
          break;
        case MessageType::kBusy:
          busy_ = true;
          break;
        case MessageType::kAdLines: {
          // Each message is one change, so a quick off-on pulse is seen.
          const std::uint8_t changed = adLines_ ^ m.lines;
          if (changed & cable::kCts) latched_ |= kEvCts;
          if (changed & cable::kDsr) latched_ |= kEvDsr;
          adLines_ = m.lines;
          break;
        }
        case MessageType::kData:
          if (m.baud != 0 && m.baud != baud_) break;  // a framing error, as a UART would see it
          for (std::uint8_t b : m.data) {
            if (rx_.size() >= kRxCapacity) break;  // overrun
            rx_.push_back(b);
          }
          latched_ |= kEvRxChar;
          break;
        default:
          // Not for a PC: the other end does not speak this protocol.
          sock_->Shutdown();
          break;
      }
    }
    cv_.notify_all();
  }

  std::unique_ptr<CableSocket> sock_;
  const int lockFd_;
  std::thread pump_;
  // Our line changes and data leave in the order they happen.
  std::mutex orderMutex_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::uint8_t> rx_;
  std::uint8_t adLines_ = 0;
  std::uint8_t pcLines_ = 0;
  std::uint32_t baud_ = kInitialBaud;
  SerialFlow flow_ = SerialFlow::kNone;
  CommTimeouts timeouts_;
  std::uint32_t latched_ = 0;
  bool welcomed_ = false;
  bool busy_ = false;
  bool gone_ = false;
  bool cancelled_ = false;
  std::mutex readMutex_;
  std::mutex writeMutex_;
  WakeUp cancelWake_;
};

// Holds the port's lock file, or tells why not.
int LockVirtualPort(const std::string& socketPath, SerialOpenFailure& failure) {
  const std::string path = VirtualPortLockPath(socketPath);
  const int fd = plat::detail::OpenLockFile(path, 0666);
  if (fd < 0) {
    failure.error = OpenErrorFromErrno(errno);
    failure.detail = path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat held {};
  struct stat now {};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
      lstat(path.c_str(), &now) != 0 || held.st_ino != now.st_ino || held.st_dev != now.st_dev) {
    // Held by another open, or removed under us by an adapter end going away.
    close(fd);
    failure.error = SerialOpenError::kBusy;
    failure.detail = socketPath + ": open already";
    return -1;
  }
  return fd;
}

}  // namespace

std::string VirtualPortLockPath(const std::string& socketPath) {
  return socketPath + ".lock";
}

std::unique_ptr<SerialPort> OpenVirtualPort(const std::string& socketPath,
                                            SerialOpenFailure& failure) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) {
    failure.error = SerialOpenError::kNotFound;
    failure.detail = socketPath + ": path too long for a socket";
    return nullptr;
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int lockFd = LockVirtualPort(socketPath, failure);
  if (lockFd < 0) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    close(lockFd);
    failure.error = OpenErrorFromErrno(err);
    failure.detail = socketPath + ": " + std::strerror(err);
    return nullptr;
  }
  auto port = std::make_unique<VirtualPort>(std::make_unique<CableSocket>(fd), lockFd);
  const SerialOpenError greeting = port->Greet(failure.detail);
  if (greeting != SerialOpenError::kNone) {
    failure.error = greeting;
    failure.detail = socketPath + ": " + failure.detail;
    return nullptr;
  }
  return port;
}

}  // namespace qbx::plat::serial
