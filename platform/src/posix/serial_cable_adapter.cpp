// The adapter's end of a virtual serial cable.
#include <fcntl.h>
#include <poll.h>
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
#include <filesystem>
#include <mutex>
#include <thread>

#include "qbx/platform/paths.h"
#include "qbx/platform/serial_cable.h"
#include "qbx/platform/sync.h"
#include "serial_backends.h"
#include "serial_cable_protocol.h"
#include "serial_cable_socket.h"
#include "serial_timeouts.h"

namespace qbx::plat {

using cable::CableSocket;
using cable::Message;
using cable::MessageType;

namespace {

// Bytes WriteWhileRts sends between looks at RTS.
constexpr std::size_t kRtsPiece = 16;

// Gives text such as "socket: Permission denied". The caller passes errno in before its cleanup
// calls can change it.
std::string Describe(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// True when a live adapter end answers at path (a dead one leaves a socket
// file that refuses connections).
bool IsServed(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit together with its terminating zero; a longer one cannot be bound, so nobody
  // serves it.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The probe is closed without a hello, so the adapter end that accepts it queues no connect or
  // disconnect event.
  const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return served;
}

}  // namespace

// A service thread accepts the PC and turns its messages into line state, events and received
// bytes; callers wait for these on cv_. m_ guards that state, and orderMutex_ keeps outgoing
// messages in order. When both are needed, orderMutex_ is taken first, and m_ is not held during a
// Send, so a slow peer does not block the readers.
class VirtualSerialAdapterEnd::Impl : private serial::ReadSource {
 public:
  Impl(std::string socketPath, std::string linkPath, int listenFd)
      : socketPath_(std::move(socketPath)), linkPath_(std::move(linkPath)), listenFd_(listenFd) {
    // Started in the body, not the initializer list: Serve uses members declared after thread_,
    // which must be constructed first.
    thread_ = std::thread([this] { Serve(); });
  }

  ~Impl() {
    // The thread polls listenFd_ and uses conn_, so it must be stopped and joined before either is
    // shut down.
    stop_.Signal();
    if (thread_.joinable()) thread_.join();
    if (conn_) conn_->Shutdown();
    close(listenFd_);
    unlink(socketPath_.c_str());
    if (!linkPath_.empty()) {
      std::error_code ec;
      // Removed only while it still points at our socket, since another port may have taken the
      // name.
      if (std::filesystem::read_symlink(linkPath_, ec) == socketPath_) unlink(linkPath_.c_str());
    }
    // The lock file goes too unless a PC still holds it.
    const std::string lockPath = serial::VirtualPortLockPath(socketPath_);
    const int fd =
        open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      // Getting the lock without waiting shows that no PC holds it, and it stays held while the
      // name is removed.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(lockPath.c_str());
      close(fd);
    }
  }

  const std::string socketPath_;
  const std::string linkPath_;

  bool IsConnected() const {
    std::lock_guard<std::mutex> lk(m_);
    return connected_;
  }

  // Connected means that the PC's hello has arrived, not just that its socket was accepted. A
  // cancel gives false even while a PC is connected.
  bool WaitConnected(Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout),
                             [this] { return cancelled_ || connected_; });
    return !cancelled_ && connected_;
  }

  PcLineState PcLines() const {
    std::lock_guard<std::mutex> lk(m_);
    return pc_;
  }

  std::optional<CableEvent> NextEvent(Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout),
                             [this] { return cancelled_ || !events_.empty(); });
    // Events still queued at a cancel are not handed out.
    if (cancelled_ || events_.empty()) return std::nullopt;
    CableEvent e = events_.front();
    events_.pop_front();
    return e;
  }

  std::size_t PendingEvents() const {
    std::lock_guard<std::mutex> lk(m_);
    return events_.size();
  }

  // Takes nothing from either queue; the caller follows up with NextEvent or a read.
  bool WaitActivity(Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout),
                             [this] { return cancelled_ || !events_.empty() || !rx_.empty(); });
    return !cancelled_ && (!events_.empty() || !rx_.empty());
  }

  SerialIo Read(std::uint8_t* buffer, std::size_t n, const CommTimeouts& t, std::size_t& got) {
    got = 0;
    {
      std::lock_guard<std::mutex> lk(m_);
      // Checked here because Take reports kOk even after a cancel.
      if (cancelled_) return SerialIo::kCancelled;
    }
    // Calls back into Take and AwaitData, which lock m_ themselves, so the lock above must be
    // released by now.
    return serial::ReadWithTimeouts(*this, t, buffer, n, got);
  }

  // Waits for the first byte only, not for n: with 3 bytes queued and n of 100 it returns 3 at
  // once. A timeout and a cancel both return 0.
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t n, Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    CurrentClock().WaitUntil(cv_, lk, DeadlineAfter(timeout),
                             [this] { return cancelled_ || !rx_.empty(); });
    if (cancelled_) return 0;
    return TakeLocked(buffer, n);
  }

  std::size_t BytesWaiting() const {
    std::lock_guard<std::mutex> lk(m_);
    return rx_.size();
  }

  // A running total that reads do not lower, unlike BytesWaiting. Discarded bytes are not part of
  // it.
  std::uint64_t BytesReceived() const {
    std::lock_guard<std::mutex> lk(m_);
    return received_;
  }

  std::uint64_t BytesDiscarded() const {
    std::lock_guard<std::mutex> lk(m_);
    return discarded_;
  }

  bool Write(const std::uint8_t* data, std::size_t n) {
    // Held over all pieces, so a line change from SetLine goes out before or after the whole
    // write, never inside it.
    std::lock_guard<std::mutex> order(orderMutex_);
    std::shared_ptr<CableSocket> conn;
    std::uint32_t baud;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (!connected_) return false;
      // The shared copy keeps the socket alive if the service thread clears conn_ during the
      // sends.
      conn = conn_;
      baud = baud_;
    }
    for (std::size_t done = 0; done < n;) {
      Message m;
      m.type = MessageType::kData;
      m.baud = baud;
      const std::size_t k = std::min(n - done, cable::kMaxDataBytes);
      m.data.assign(data + done, data + done + k);
      // Earlier pieces may already have gone out, so false does not mean that nothing was sent.
      if (!conn->Send(m)) return false;
      done += k;
    }
    return true;
  }

  // Looks at RTS before each piece: 40 bytes go out as 16, 16 and 8. If RTS drops during the first
  // piece and stays off until the deadline, the result is 16. The one deadline covers all the
  // waits together.
  std::size_t WriteWhileRts(const std::uint8_t* data, std::size_t n, Millis timeout) {
    const Millis deadline = DeadlineAfter(timeout);
    std::size_t done = 0;
    while (done < n) {
      {
        std::unique_lock<std::mutex> lk(m_);
        CurrentClock().WaitUntil(cv_, lk, deadline,
                                 [this] { return cancelled_ || !connected_ || pc_.rts; });
        if (cancelled_ || !connected_ || !pc_.rts) break;
      }
      const std::size_t k = std::min(n - done, kRtsPiece);
      // Write locks m_ itself, so the wait's lock has to end first. A piece that fails is not
      // counted in the result.
      if (!Write(data + done, k)) break;
      done += k;
    }
    return done;
  }

  void SetLine(std::uint8_t bit, bool on) {
    // Taken before the state changes, so messages leave in the same order as the changes they
    // report.
    std::lock_guard<std::mutex> order(orderMutex_);
    std::shared_ptr<CableSocket> conn;
    Message m;
    m.type = MessageType::kAdLines;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (((adLines_ & bit) != 0) == on) return;
      // The bit is known to differ here, so the flip sets it to the wanted state. The message
      // carries both lines, not only the changed one.
      adLines_ ^= bit;
      m.lines = adLines_;
      // Without a PC the change is only stored; the welcome message reports it to the next one.
      if (connected_) conn = conn_;
    }
    if (conn) conn->Send(m);
  }

  ModemLines Lines() const {
    std::lock_guard<std::mutex> lk(m_);
    return {(adLines_ & cable::kCts) != 0, (adLines_ & cable::kDsr) != 0};
  }

  // Labels the data sent from now on and is compared with the speed of data coming in; 0 accepts
  // any speed. Bytes already queued stay as they are.
  void SetBaud(std::uint32_t baud) {
    std::lock_guard<std::mutex> lk(m_);
    baud_ = baud;
  }

  std::uint32_t Baud() const {
    std::lock_guard<std::mutex> lk(m_);
    return baud_;
  }

  void DropConnection() {
    std::shared_ptr<CableSocket> conn;
    {
      std::lock_guard<std::mutex> lk(m_);
      // conn_ is left set, because Disconnected acts only on the current connection and has to
      // find it there to queue the event.
      conn = conn_;
    }
    // The service thread sees the end and reports the close.
    if (conn) conn->Shutdown();
  }

  // Lasts for the life of the object, as nothing resets the flag. It ends the waits and reads;
  // Write and SetLine do not look at it.
  void Cancel() {
    {
      std::lock_guard<std::mutex> lk(m_);
      cancelled_ = true;
    }
    // Several threads may wait on cv_ for different conditions, so all of them must wake.
    cv_.notify_all();
  }

 private:
  // --- ReadSource, for Read ---
  SerialIo Take(std::uint8_t* buffer, std::size_t n, std::size_t& got) override {
    // Does not wait; an empty queue gives kOk with got 0.
    std::lock_guard<std::mutex> lk(m_);
    got = TakeLocked(buffer, n);
    return SerialIo::kOk;
  }

  serial::WaitOutcome AwaitData(Millis deadline) override {
    std::unique_lock<std::mutex> lk(m_);
    const bool ready =
        CurrentClock().WaitUntil(cv_, lk, deadline, [this] { return cancelled_ || !rx_.empty(); });
    // Tested first, because the wait also ends as ready when it was cancelled.
    if (cancelled_) return serial::WaitOutcome::kCancelled;
    return ready ? serial::WaitOutcome::kReady : serial::WaitOutcome::kTimeout;
  }

  // The caller holds m_. Takes the oldest bytes first, at most what is queued: n of 8 with 3
  // queued gives 3.
  std::size_t TakeLocked(std::uint8_t* buffer, std::size_t n) {
    const std::size_t got = std::min(n, rx_.size());
    std::copy_n(rx_.begin(), got, buffer);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(got));
    return got;
  }

  // --- the service thread: accepts the PC and takes in what it sends ---
  void Serve() {
    for (;;) {
      std::shared_ptr<CableSocket> conn;
      {
        std::lock_guard<std::mutex> lk(m_);
        // Fetched anew each round, since Accept and Disconnected change it. The copy also keeps
        // the descriptor open while poll uses it.
        conn = conn_;
      }
      pollfd fds[3] = {
          {stop_.Fd(), POLLIN, 0}, {listenFd_, POLLIN, 0}, {conn ? conn->Fd() : -1, POLLIN, 0}};
      // The wait has no timeout; stop_ is what ends it. After EINTR every revents is still 0, so
      // the round does nothing and poll runs again.
      if (poll(fds, conn ? 3 : 2, -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) break;
      // The owner's end first: a PC that closes and opens again must find the
      // port free.
      if (conn && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) TakeIn(conn);
      if (fds[1].revents & POLLIN) Accept();
    }
  }

  void TakeIn(const std::shared_ptr<CableSocket>& conn) {
    // A false result from Receive is treated as the end of the connection.
    if (!conn->Receive([&](Message& m) { Handle(*conn, m); })) Disconnected(conn);
  }

  void Accept() {
    for (;;) {
      // Both sockets must be non-blocking: this loop runs until no connection is waiting, and
      // TakeIn is called below without poll having reported any data.
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      auto sock = std::make_shared<CableSocket>(fd);
      std::shared_ptr<CableSocket> current;
      {
        std::lock_guard<std::mutex> lk(m_);
        current = conn_;
      }
      // Its close came before this open, so it is in the socket by now.
      if (current) TakeIn(current);
      {
        std::lock_guard<std::mutex> lk(m_);
        if (!conn_) {
          // No event yet: the PC counts as connected only when its hello is handled.
          conn_ = std::move(sock);
          continue;
        }
      }
      // One PC at a time, as a COM port is opened by one program.
      Message busy;
      busy.type = MessageType::kBusy;
      sock->Send(busy);
      sock->Shutdown();
    }
  }

  void Disconnected(const std::shared_ptr<CableSocket>& conn) {
    conn->Shutdown();
    {
      std::lock_guard<std::mutex> lk(m_);
      // This connection has already been cleared or replaced, so there is nothing left to report.
      if (conn_ != conn) return;
      conn_.reset();
      // Only a connection that said hello gets a disconnect event, which pairs it with its connect
      // event. Bytes already received stay readable.
      if (connected_) {
        connected_ = false;
        // Reset before Push, so the event shows the state without a PC.
        pc_ = PcLineState{};
        Push(CableEventKind::kDisconnected, false);
      }
    }
    cv_.notify_all();
  }

  // Runs on the service thread only, through TakeIn. State changes under m_; the waiters are woken
  // and the welcome is sent after it is released.
  void Handle(CableSocket& conn, Message& m) {
    bool welcome = false;
    {
      std::lock_guard<std::mutex> lk(m_);
      switch (m.type) {
        case MessageType::kHello:
          // A second hello on the same connection breaks the protocol and ends it.
          if (connected_) {
            conn.Shutdown();
            break;
          }
          connected_ = true;
          // The starting lines raise no events of their own; the connect event carries them.
          pc_.dtr = (m.lines & cable::kDtr) != 0;
          pc_.rts = (m.lines & cable::kRts) != 0;
          pc_.brk = (m.lines & cable::kBreak) != 0;
          pc_.baud = m.baud;
          Push(CableEventKind::kConnected, false);
          welcome = true;
          break;
        case MessageType::kPcLines: {
          const bool dtr = (m.lines & cable::kDtr) != 0;
          const bool rts = (m.lines & cable::kRts) != 0;
          const bool brk = (m.lines & cable::kBreak) != 0;
          // One message can queue up to three events, in the order DTR, RTS, break. Each shows the
          // state so far: if DTR and RTS both go on, the DTR event still has RTS off.
          if (dtr != pc_.dtr) {
            pc_.dtr = dtr;
            Push(CableEventKind::kDtr, dtr);
          }
          if (rts != pc_.rts) {
            pc_.rts = rts;
            Push(CableEventKind::kRts, rts);
          }
          if (brk != pc_.brk) {
            pc_.brk = brk;
            Push(CableEventKind::kBreak, brk);
          }
          break;
        }
        case MessageType::kPcBaud:
          if (m.baud != pc_.baud) {
            pc_.baud = m.baud;
            Push(CableEventKind::kBaud, false);
          }
          break;
        case MessageType::kData:
          // A UART loses what comes during a break or at another speed.
          if (pc_.brk || (baud_ != 0 && m.baud != 0 && m.baud != baud_)) {
            // With baud_ 9600, data marked 19200 is only counted here, while data marked 0 is
            // kept.
            discarded_ += m.data.size();
          } else {
            rx_.insert(rx_.end(), m.data.begin(), m.data.end());
            received_ += m.data.size();
          }
          break;
        default:
          conn.Shutdown();  // not a PC's message
          break;
      }
    }
    cv_.notify_all();
    // Waits until m_ is released: taking orderMutex_ under m_ would reverse the order used by
    // Write and SetLine and could deadlock.
    if (welcome) {
      // Under the order lock, so no line change of ours overtakes the lines it
      // reports.
      std::lock_guard<std::mutex> order(orderMutex_);
      Message w;
      w.type = MessageType::kWelcome;
      w.version = cable::kVersion;
      {
        std::lock_guard<std::mutex> lk(m_);
        w.lines = adLines_;
      }
      conn.Send(w);
    }
  }

  // Under m_.
  void Push(CableEventKind kind, bool on) {
    // The caller updates pc_ first, as the event copies it, and notifies cv_ after unlocking.
    CableEvent e;
    e.kind = kind;
    e.on = on;
    e.baud = pc_.baud;
    e.lines = pc_;
    // Places the event in the byte stream: if 5 bytes were received before RTS dropped, the value
    // is 5, and the reader knows which bytes came before it.
    e.dataBefore = received_;
    e.at = Now();
    events_.push_back(e);
  }

  const int listenFd_;
  // The service thread sleeps in poll, which cv_ cannot wake, so stopping needs a descriptor.
  WakeUp stop_;
  std::thread thread_;
  std::mutex orderMutex_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  // Set on accept, while connected_ follows only with the hello; in between, Write refuses to
  // send.
  std::shared_ptr<CableSocket> conn_;
  bool connected_ = false;
  PcLineState pc_;
  // Survives a disconnect, so lines set earlier hold for the next PC too.
  std::uint8_t adLines_ = 0;
  std::uint32_t baud_ = 0;
  std::deque<CableEvent> events_;
  std::deque<std::uint8_t> rx_;
  std::uint64_t received_ = 0;
  std::uint64_t discarded_ = 0;
  bool cancelled_ = false;
};

std::unique_ptr<VirtualSerialAdapterEnd> VirtualSerialAdapterEnd::Create(int comNumber,
                                                                         std::string* error) {
  VirtualSerialAdapterOptions options;
  options.comNumber = comNumber;
  return Create(options, error);
}

std::unique_ptr<VirtualSerialAdapterEnd> VirtualSerialAdapterEnd::Create(
    const VirtualSerialAdapterOptions& options, std::string* error) {
  std::string local;
  // Lets the code below write its message whether or not the caller wants one.
  std::string& err = error ? *error : local;
  namespace fs = std::filesystem;
  std::string socketPath = options.socketPath;
  if (socketPath.empty()) {
    if (options.comNumber < 1) {
      err = "a virtual port needs a COM number or a socket path";
      return nullptr;
    }
    socketPath =
        JoinPath(JoinPath(WindowsDirectory(), "serial"), ComLinkName(options.comNumber) + ".sock");
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero copied below.
  if (socketPath.size() >= sizeof addr.sun_path) {
    err = socketPath + ": longer than a Unix socket path may be";
    return nullptr;
  }
  std::error_code ec;
  // The result is not checked; if the folder is missing, bind fails and reports it.
  fs::create_directories(fs::path(socketPath).parent_path(), ec);
  struct stat st {};
  // lstat does not follow links, so a symbolic link here is refused as not being a socket.
  if (lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      err = socketPath + ": exists and is not a socket";
      return nullptr;
    }
    if (IsServed(socketPath)) {
      err = socketPath + ": another adapter end serves it";
      return nullptr;
    }
    // bind fails on a name that exists, even when nobody serves it.
    unlink(socketPath.c_str());  // left by an adapter end that did not end cleanly
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = Describe("socket", errno);
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    err = Describe(socketPath, errno);
    close(fd);
    return nullptr;
  }

  std::string linkPath;
  // With only a socket path given, no link is made; linkPath stays empty and the destructor skips
  // it.
  if (options.comNumber > 0) {
    const std::string dir = DosDevicesDirectory();
    fs::create_directories(dir, ec);
    linkPath = JoinPath(dir, ComLinkName(options.comNumber));
    if (lstat(linkPath.c_str(), &st) == 0) {
      // Only a link left behind is replaced: one to a device or to a live
      // adapter end names a port someone else has.
      std::error_code linkEc;
      const fs::path target = fs::read_symlink(linkPath, linkEc);
      struct stat targetSt {};
      // A link counts as left behind if it names our own socket path, leads nowhere, or leads to a
      // socket that nobody answers. One to a tty device meets none of these and is kept.
      const bool leftBehind =
          S_ISLNK(st.st_mode) && (target == socketPath || stat(linkPath.c_str(), &targetSt) != 0 ||
                                  (S_ISSOCK(targetSt.st_mode) && !IsServed(target.string())));
      if (!leftBehind) {
        err = linkPath + ": names another port";
        close(fd);
        // bind has created the socket file by now, so giving up has to remove it as well.
        unlink(socketPath.c_str());
        return nullptr;
      }
      unlink(linkPath.c_str());
    }
    if (symlink(socketPath.c_str(), linkPath.c_str()) != 0) {
      err = Describe(linkPath, errno);
      close(fd);
      unlink(socketPath.c_str());
      return nullptr;
    }
  }
  // Impl starts its thread at once, so it is made last, when nothing above can fail any more. A PC
  // that connected in the meantime waits in the listen queue.
  return std::unique_ptr<VirtualSerialAdapterEnd>(
      new VirtualSerialAdapterEnd(std::make_unique<Impl>(socketPath, linkPath, fd)));
}

VirtualSerialAdapterEnd::VirtualSerialAdapterEnd(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
VirtualSerialAdapterEnd::~VirtualSerialAdapterEnd() = default;

// The reference is valid as long as this object. The string is const, so no lock is needed.
const std::string& VirtualSerialAdapterEnd::SocketPath() const {
  return impl_->socketPath_;
}
const std::string& VirtualSerialAdapterEnd::LinkPath() const {
  return impl_->linkPath_;
}
bool VirtualSerialAdapterEnd::IsConnected() const {
  return impl_->IsConnected();
}
bool VirtualSerialAdapterEnd::WaitConnected(Millis timeout) {
  return impl_->WaitConnected(timeout);
}
PcLineState VirtualSerialAdapterEnd::PcLines() const {
  return impl_->PcLines();
}
std::optional<CableEvent> VirtualSerialAdapterEnd::NextEvent(Millis timeout) {
  return impl_->NextEvent(timeout);
}
std::size_t VirtualSerialAdapterEnd::PendingEvents() const {
  return impl_->PendingEvents();
}
bool VirtualSerialAdapterEnd::WaitActivity(Millis timeout) {
  return impl_->WaitActivity(timeout);
}
SerialIo VirtualSerialAdapterEnd::Read(std::uint8_t* buffer, std::size_t n,
                                       const CommTimeouts& timeouts, std::size_t& got) {
  return impl_->Read(buffer, n, timeouts, got);
}
std::size_t VirtualSerialAdapterEnd::ReadSome(std::uint8_t* buffer, std::size_t n, Millis timeout) {
  return impl_->ReadSome(buffer, n, timeout);
}
std::size_t VirtualSerialAdapterEnd::BytesWaiting() const {
  return impl_->BytesWaiting();
}
std::uint64_t VirtualSerialAdapterEnd::BytesReceived() const {
  return impl_->BytesReceived();
}
std::uint64_t VirtualSerialAdapterEnd::BytesDiscarded() const {
  return impl_->BytesDiscarded();
}
bool VirtualSerialAdapterEnd::Write(const std::uint8_t* data, std::size_t n) {
  return impl_->Write(data, n);
}
std::size_t VirtualSerialAdapterEnd::WriteWhileRts(const std::uint8_t* data, std::size_t n,
                                                   Millis timeout) {
  return impl_->WriteWhileRts(data, n, timeout);
}
void VirtualSerialAdapterEnd::SetCts(bool on) {
  impl_->SetLine(cable::kCts, on);
}
void VirtualSerialAdapterEnd::SetDsr(bool on) {
  impl_->SetLine(cable::kDsr, on);
}
// Two separate steps: if both lines change, a connected PC gets two messages and sees CTS change
// before DSR.
void VirtualSerialAdapterEnd::SetLines(bool cts, bool dsr) {
  impl_->SetLine(cable::kCts, cts);
  impl_->SetLine(cable::kDsr, dsr);
}
ModemLines VirtualSerialAdapterEnd::Lines() const {
  return impl_->Lines();
}
void VirtualSerialAdapterEnd::SetBaud(std::uint32_t baud) {
  impl_->SetBaud(baud);
}
std::uint32_t VirtualSerialAdapterEnd::Baud() const {
  return impl_->Baud();
}
void VirtualSerialAdapterEnd::DropConnection() {
  impl_->DropConnection();
}
void VirtualSerialAdapterEnd::Cancel() {
  impl_->Cancel();
}

}  // namespace qbx::plat
