/*
 * Connects, waits, sends and receives on Unix sequenced-packet sockets without leaving a caller
 * stuck: the sockets are non-blocking, and waiting happens in poll against a steady-clock end
 * time. ConnectSeqpacket hands out an owned descriptor, while the send and receive helpers borrow
 * a raw one and leave closing to its owner. SendWithin repeats TrySend until the packet goes, the
 * time is up or the socket fails.
 */
#include "posix/usb_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qbx::plat::usb_detail {

namespace {

using Steady = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 0.9 ms left counts as 0; it is never negative, which poll
// would take as an endless wait.
int MsLeft(Steady::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool IsVirtualUsbName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool FitsSocketPath(const std::string& path) {
  // Strictly less leaves room for the terminator: with a 108-byte sun_path, 107 characters fit and
  // 108 do not.
  return !path.empty() && path.size() < sizeof(sockaddr_un{}.sun_path);
}

UniqueFd ConnectSeqpacket(const std::string& path) {
  if (!FitsSocketPath(path)) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    // Closing the socket may overwrite errno, so the reason connect failed is kept across it.
    const int e = errno;
    fd.Reset();
    errno = e;
  }
  return fd;
}

bool WaitReadableReal(int fd, int ms) {
  const auto end = Steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, MsLeft(end));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

SendOutcome TrySend(int fd, const std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
      return static_cast<std::size_t>(n) == size ? SendOutcome::kSent : SendOutcome::kError;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return SendOutcome::kFull;
    if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return SendOutcome::kClosed;
    return SendOutcome::kError;
  }
}

SendOutcome SendWithin(int fd, const std::uint8_t* data, std::size_t size, int ms) {
  const auto end = Steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const SendOutcome r = TrySend(fd, data, size);
    if (r != SendOutcome::kFull) return r;
    const int left = MsLeft(end);
    if (left == 0) return SendOutcome::kFull;
    pollfd p{fd, POLLOUT, 0};
    // What poll reports is not examined: after a hang-up the next TrySend finds out and returns
    // the outcome.
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return SendOutcome::kError;
  }
}

long RecvPacket(int fd, std::uint8_t* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, capacity, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

}  // namespace qbx::plat::usb_detail
