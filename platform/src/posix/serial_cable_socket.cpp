#include "serial_cable_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qbx::plat::cable {

CableSocket::CableSocket(int fd) : fd_(fd) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

CableSocket::~CableSocket() {
  if (fd_ >= 0) close(fd_);
}

bool CableSocket::Send(const Message& m, const WakeUp* abort) {
  std::vector<std::uint8_t> wire;
  if (!Encode(m, wire)) return false;
  std::lock_guard<std::mutex> lk(sendMutex_);
  std::size_t done = 0;
  bool aborted = false;
  while (done < wire.size() && !broken_.load()) {
    const ssize_t n =
        send(fd_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer reads all the time, so this lasts only while it is busy; the
      // wait ends with Shutdown (close) or abort (cancel), not with a clock.
      pollfd fds[3] = {
          {fd_, POLLOUT, 0}, {stop_.Fd(), POLLIN, 0}, {abort ? abort->Fd() : -1, POLLIN, 0}};
      if (poll(fds, abort ? 3 : 2, -1) < 0 && errno != EINTR) {
        broken_ = true;
        break;
      }
      if (abort && (fds[2].revents & POLLIN)) {
        aborted = true;
        break;
      }
      continue;
    }
    broken_ = true;  // the peer is gone
  }
  if (done == wire.size()) return true;
  // Half a message would garble the stream; an abort before the first byte
  // leaves it whole.
  if (!aborted || done > 0) {
    broken_ = true;
    shutdown(fd_, SHUT_RDWR);
  }
  return false;
}

bool CableSocket::Receive(const std::function<void(Message&)>& sink) {
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      decoder_.Feed(chunk, static_cast<std::size_t>(n));
      Message m;
      for (;;) {
        const Decoder::Result r = decoder_.Pop(m);
        if (r == Decoder::Result::kNeedMore) break;
        if (r == Decoder::Result::kError) {
          broken_ = true;
          return false;
        }
        sink(m);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !broken_.load();
    broken_ = true;  // end of stream or a socket error
    return false;
  }
}

bool CableSocket::AwaitReadable() {
  for (;;) {
    if (stop_.IsSignalled()) return false;
    const IoWait w = WaitReadable(fd_, &stop_, kForever);
    if (w == IoWait::kReady) return true;
    if (w == IoWait::kWoken || w == IoWait::kError) return false;
  }
}

void CableSocket::Shutdown() {
  broken_ = true;
  shutdown(fd_, SHUT_RDWR);
  stop_.Signal();
}

}  // namespace qbx::plat::cable
