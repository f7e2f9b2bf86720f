#pragma once
// Unix-socket plumbing shared by both ends of a virtual USB device.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qbx::plat::usb_detail {

// Owns a descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Names a device may have below the usb folder: letters, digits, '.', '_' and
// '-', not starting with '.' (those are the devices' temporary files).
bool IsVirtualUsbName(const std::string& name);

// Whether path fits a Unix socket address (108 bytes with the terminator).
bool FitsSocketPath(const std::string& path);

// A non-blocking SOCK_SEQPACKET socket connected to path; invalid (errno
// set) when nothing listens there.
UniqueFd ConnectSeqpacket(const std::string& path);

// Waits for fd to become readable (POLLIN, or hang-up) for up to ms of real
// time; these waits guard the plumbing between the two ends, not protocol
// time-outs, so a test clock does not hold them up.
bool WaitReadableReal(int fd, int ms);

enum class SendOutcome { kSent, kFull, kClosed, kError };

// One non-blocking send of a whole packet, without SIGPIPE.
SendOutcome TrySend(int fd, const std::uint8_t* data, std::size_t size);

// Sends a whole packet, waiting up to ms of real time for room.
SendOutcome SendWithin(int fd, const std::uint8_t* data, std::size_t size, int ms);

// Receives one packet into buffer (non-blocking). Returns its size, 0 at the
// end of the connection, -1 when nothing is there (EAGAIN) or on an error
// (errno tells). A packet longer than capacity comes back as capacity bytes.
long RecvPacket(int fd, std::uint8_t* buffer, std::size_t capacity);

}  // namespace qbx::plat::usb_detail
