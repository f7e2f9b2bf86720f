// COM ports on tty devices: real serial ports and pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "qbx/platform/sync.h"
#include "serial_backends.h"
#include "serial_timeouts.h"
#include "serial_tty_attrs.h"

namespace qbx::plat::serial {

namespace {

// Modem lines cannot be waited on in a way that a pseudo-terminal supports or
// that can be cancelled, so they are sampled this often (real time) while a
// call waits for them.
constexpr int kLineSampleMs = 2;
// Under CTS gating done here, bytes go to the driver in pieces this small, each
// after the previous one left, so a CTS drop stops the line within a piece.
constexpr std::size_t kGatedPiece = 16;

enum class PollResult { kReady, kWoken, kTimeout, kError };

// One poll of fd (fd -1: none) and the wake-up, for at most realMs (-1: no
// limit).
PollResult PollOnce(int fd, short events, const WakeUp& wake, int realMs) {
  pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {fd, events, 0}};
  int r;
  do {
    r = poll(fds, fd >= 0 ? 2 : 1, realMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return PollResult::kError;
  if (fds[0].revents & POLLIN) return PollResult::kWoken;
  if (fd >= 0 && (fds[1].revents & POLLNVAL)) return PollResult::kError;
  if (fd >= 0 && (fds[1].revents & (events | POLLHUP | POLLERR))) return PollResult::kReady;
  return PollResult::kTimeout;
}

// Real milliseconds one poll may last before the deadline (platform clock) is
// looked at again.
int SliceUntil(Millis deadline, int cap) {
  const Millis left = Remaining(deadline);
  int ms = left == kForever ? -1 : static_cast<int>(std::min<Millis>(left, 1 << 30));
  const int clockSlice = CurrentClock().PollSliceMs();
  if (clockSlice >= 0 && (ms < 0 || ms > clockSlice)) ms = clockSlice;
  if (cap >= 0 && (ms < 0 || ms > cap)) ms = cap;
  return ms;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

class TtyPort final : public SerialPort, private ReadSource, private WriteSink {
 public:
  TtyPort(int fd, bool modemLines, std::uint32_t baud)
      : fd_(fd), modemLines_(modemLines), baud_(baud) {
    if (modemLines_) ReadLines(last_);
  }

  ~TtyPort() override {
    Ioctl(fd_, TIOCNXCL, nullptr);
    close(fd_);  // also ends the flock
  }

  bool Configure(const SerialSettings& s) override {
    if (s.baud == 0) return false;
    {
      std::lock_guard<std::mutex> lk(m_);
      const bool handshake = s.flow == SerialFlow::kRtsCtsHandshake;
      if (!ApplyRawTty(fd_, handshake) || !SetTtyBaud(fd_, s.baud)) return false;
      flow_ = s.flow;
      baud_ = s.baud;
    }
    const bool rts = s.flow == SerialFlow::kRtsCtsHandshake ? true : s.rts;
    return SetLine(TIOCM_DTR, s.dtr) && SetLine(TIOCM_RTS, rts);
  }

  bool SetBaud(std::uint32_t baud) override {
    std::lock_guard<std::mutex> lk(m_);
    if (!SetTtyBaud(fd_, baud)) return false;
    baud_ = baud;
    return true;
  }

  std::uint32_t Baud() const override {
    std::lock_guard<std::mutex> lk(m_);
    return baud_;
  }

  bool SetTimeouts(const CommTimeouts& t) override {
    if (HungUp()) return false;
    std::lock_guard<std::mutex> lk(m_);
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
    if (cancelled_.load()) return SerialIo::kCancelled;
    return ReadWithTimeouts(*this, Timeouts(), buffer, n, got);
  }

  SerialIo Write(const std::uint8_t* data, std::size_t n, std::size_t& put) override {
    put = 0;
    std::lock_guard<std::mutex> serial(writeMutex_);
    if (cancelled_.load()) return SerialIo::kCancelled;
    return WriteWithTimeouts(*this, Timeouts(), data, n, put);
  }

  bool GetModemLines(ModemLines& lines) override {
    if (!modemLines_) {
      lines = {true, true};
      return true;
    }
    if (!ReadLines(lines)) return false;
    Latch(lines);
    return true;
  }

  bool HasModemLines() const override { return modemLines_; }

  bool SetDtr(bool on) override { return SetLine(TIOCM_DTR, on); }

  bool SetRts(bool on) override {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (flow_ == SerialFlow::kRtsCtsHandshake) return false;
    }
    return SetLine(TIOCM_RTS, on);
  }

  bool SetBreak(bool on) override { return Ioctl(fd_, on ? TIOCSBRK : TIOCCBRK, nullptr) == 0; }

  bool Purge(bool rx, bool tx) override {
    if (rx && tx) return tcflush(fd_, TCIOFLUSH) == 0;
    if (rx) return tcflush(fd_, TCIFLUSH) == 0;
    if (tx) return tcflush(fd_, TCOFLUSH) == 0;
    return true;
  }

  SerialIo WaitEvent(std::uint32_t mask, Millis timeout, std::uint32_t& fired) override {
    fired = 0;
    const Millis deadline = DeadlineAfter(timeout);
    const bool sampleLines = modemLines_ && (mask & (kEvCts | kEvDsr)) != 0;
    const bool watchRx = (mask & kEvRxChar) != 0;
    for (;;) {
      if (cancelled_.load()) return SerialIo::kCancelled;
      if (modemLines_) {
        ModemLines now;
        // Only a hung-up port refuses its modem lines.
        if (!ReadLines(now)) return SerialIo::kGone;
        Latch(now);
      }
      bool rxWaiting = false;
      if (watchRx) {
        int inQueue = 0;
        rxWaiting = Ioctl(fd_, FIONREAD, &inQueue) == 0 && inQueue > 0;
      }
      {
        std::lock_guard<std::mutex> lk(m_);
        fired = (latched_ & mask) | (rxWaiting ? kEvRxChar : 0);
        if (fired != 0) {
          latched_ = 0;
          return SerialIo::kOk;
        }
      }
      if (deadline != kForever && Now() >= deadline) return SerialIo::kTimeout;
      // The descriptor is polled even without kEvRxChar, for a hang-up.
      const PollResult r = PollOnce(fd_, watchRx ? POLLIN : 0, cancelWake_,
                                    SliceUntil(deadline, sampleLines ? kLineSampleMs : -1));
      if (r == PollResult::kWoken) return SerialIo::kCancelled;
      if (r == PollResult::kError) return SerialIo::kError;
      if (r == PollResult::kReady && HungUp()) return SerialIo::kGone;
    }
  }

  void Cancel() override {
    cancelled_ = true;
    cancelWake_.Signal();
  }

 private:
  // --- ReadSource ---
  SerialIo Take(std::uint8_t* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    const ssize_t r = ::read(fd_, buffer, n);
    if (r > 0) {
      got = static_cast<std::size_t>(r);
      return SerialIo::kOk;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return SerialIo::kOk;
    // 0: a hung-up terminal; EIO: a pseudo-terminal whose other side closed.
    if (r == 0 || errno == EIO) return SerialIo::kGone;
    return SerialIo::kError;
  }

  WaitOutcome AwaitData(Millis deadline) override {
    switch (PollOnce(fd_, POLLIN, cancelWake_, SliceUntil(deadline, -1))) {
      case PollResult::kReady:
        return WaitOutcome::kReady;
      case PollResult::kWoken:
        return WaitOutcome::kCancelled;
      case PollResult::kTimeout:
        return WaitOutcome::kTimeout;
      case PollResult::kError:
        break;
    }
    return WaitOutcome::kError;
  }

  // --- WriteSink ---
  SerialIo Push(const std::uint8_t* data, std::size_t n, std::size_t& taken) override {
    taken = 0;
    SerialFlow flow;
    {
      std::lock_guard<std::mutex> lk(m_);
      flow = flow_;
    }
    if (flow == SerialFlow::kCtsOutManualLines && modemLines_) {
      // The kernel's CTS gating (CRTSCTS) would also take RTS over, so here
      // CTS is looked at before each piece.
      if (Unsent() > 0) return SerialIo::kOk;
      ModemLines lines;
      if (!ReadLines(lines)) return SerialIo::kGone;
      Latch(lines);
      if (!lines.cts) return SerialIo::kOk;
      n = std::min(n, kGatedPiece);
    }
    const ssize_t r = ::write(fd_, data, n);
    if (r > 0) {
      taken = static_cast<std::size_t>(r);
      return SerialIo::kOk;
    }
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) return SerialIo::kOk;
    if (r < 0 && errno == EIO) return SerialIo::kGone;
    return SerialIo::kError;
  }

  std::size_t Unsent() override {
    int queued = 0;
    if (Ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
  }

  void DropUnsent() override { tcflush(fd_, TCOFLUSH); }

  WaitOutcome AwaitProgress(Millis deadline) override {
    // Neither the draining of the driver's queue nor CTS can be polled for.
    switch (PollOnce(-1, 0, cancelWake_, SliceUntil(deadline, kLineSampleMs))) {
      case PollResult::kWoken:
        return WaitOutcome::kCancelled;
      case PollResult::kError:
        return WaitOutcome::kError;
      case PollResult::kReady:
      case PollResult::kTimeout:
        break;
    }
    return WaitOutcome::kReady;
  }

  // Ready with nothing to read: the other side is gone.
  bool HungUp() {
    int inQueue = 0;
    if (Ioctl(fd_, FIONREAD, &inQueue) == 0 && inQueue > 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }

  // --- lines ---
  bool ReadLines(ModemLines& lines) {
    int bits = 0;
    if (Ioctl(fd_, TIOCMGET, &bits) != 0) return false;
    lines.cts = (bits & TIOCM_CTS) != 0;
    lines.dsr = (bits & TIOCM_DSR) != 0;
    return true;
  }

  // Remembers CTS and DSR changes for the next WaitEvent, whoever saw them.
  void Latch(const ModemLines& now) {
    std::lock_guard<std::mutex> lk(m_);
    if (now.cts != last_.cts) latched_ |= kEvCts;
    if (now.dsr != last_.dsr) latched_ |= kEvDsr;
    last_ = now;
  }

  bool SetLine(int bit, bool on) {
    if (!modemLines_) return true;
    return Ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
  }

  const int fd_;
  const bool modemLines_;
  mutable std::mutex m_;
  SerialFlow flow_ = SerialFlow::kNone;
  std::uint32_t baud_;
  CommTimeouts timeouts_;
  ModemLines last_;
  std::uint32_t latched_ = 0;
  std::mutex readMutex_;
  std::mutex writeMutex_;
  std::atomic<bool> cancelled_{false};
  WakeUp cancelWake_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenTtyPort(const std::string& devicePath, SerialOpenFailure& failure) {
  auto fail = [&](SerialOpenError error, int err, const char* what) -> std::unique_ptr<SerialPort> {
    failure.error = error;
    failure.detail = devicePath + ": " + what + (err ? std::string(": ") + std::strerror(err) : "");
    return nullptr;
  };
  int fd;
  do {
    fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    return fail(OpenErrorFromErrno(err), err, "open");
  }
  // flock, because TIOCEXCL does not stop root; it also refuses a second open
  // from this process, since each open has a lock of its own.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return fail(err == EWOULDBLOCK ? SerialOpenError::kBusy : SerialOpenError::kOther, err, "lock");
  }
  if (!ApplyRawTty(fd, false)) {
    const int err = errno;
    close(fd);
    return fail(SerialOpenError::kSettings, err, "raw 8N1");
  }
  TtyAttributes attrs;
  ReadTtyAttributes(fd, attrs);
  // Keeps out programs that do not lock (a terminal opened by a user).
  Ioctl(fd, TIOCEXCL, nullptr);
  int bits = 0;
  const bool modemLines = Ioctl(fd, TIOCMGET, &bits) == 0;
  return std::make_unique<TtyPort>(fd, modemLines, attrs.outBaud);
}

}  // namespace qbx::plat::serial
