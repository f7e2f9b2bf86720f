#pragma once
// Pieces the COM port tests share: a pseudo-terminal to stand in for a real
// port, dosdevices links, and real-time waits for what another thread does.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/serial.h"
#include "qbx/testing/eventually.h"

namespace qbx::plat::testsupport {

using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal: the port side is the terminal, the test holds the master
// (the "other end of the wire").
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) == 0) terminal_ = name;
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0 && !terminal_.empty(); }
  int Master() const { return master_; }
  const std::string& Terminal() const { return terminal_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  bool Send(const Bytes& b) const {
    return write(master_, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  }
  // What arrives at the master within a real-time limit.
  Bytes Receive(std::size_t n, int limitMs = 5000) const {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) != 1) continue;
      std::uint8_t buf[256];
      const ssize_t k = read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (k <= 0) break;
      out.insert(out.end(), buf, buf + k);
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string terminal_;
};

// Points <Windows directory>/dosdevices/<name> at target.
inline void LinkComPort(const std::string& name, const std::string& target) {
  namespace fs = std::filesystem;
  fs::create_directories(DosDevicesDirectory());
  fs::create_symlink(target, fs::path(DosDevicesDirectory()) / name);
}

using qbx::testing::Eventually;

}  // namespace qbx::plat::testsupport
