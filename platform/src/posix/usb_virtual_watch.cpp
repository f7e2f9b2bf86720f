// The arrival and removal hint of virtual USB devices: inotify on their
// folder, or a look every 100 ms while there is no folder to watch.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "posix/usb_socket.h"
#include "usb_backend.h"

namespace qbx::plat::usb_detail {

namespace {

class VirtualWatch final : public ChangeWatch {
 public:
  explicit VirtualWatch(std::string dir)
      : dir_(std::move(dir)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    TryWatch();
  }

  void Wait(const WakeUp& wake, int maxMs) override {
    if (wd_ < 0 && TryWatch()) return;  // the folder just came: look at once
    // Without a watch (no folder yet, or no inotify) look every 100 ms.
    const int ms = wd_ >= 0 ? maxMs : std::min(maxMs, 100);
    pollfd fds[2] = {{wake.Fd(), POLLIN, 0}, {wd_ >= 0 ? inotify_.Get() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, ms);
    if (n <= 0 || (fds[1].revents & POLLIN) == 0) return;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t got = ::read(inotify_.Get(), buf, sizeof buf);
      if (got <= 0) break;
      for (ssize_t off = 0; off < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) Unwatch();
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

 private:
  bool TryWatch() {
    if (!inotify_.Valid()) return false;
    wd_ = ::inotify_add_watch(inotify_.Get(), dir_.c_str(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR);
    return wd_ >= 0;
  }

  void Unwatch() {
    if (wd_ >= 0) ::inotify_rm_watch(inotify_.Get(), wd_);
    wd_ = -1;
  }

  std::string dir_;
  UniqueFd inotify_;
  int wd_ = -1;
};

}  // namespace

std::unique_ptr<ChangeWatch> WatchVirtualUsbFolder(std::string dir) {
  return std::make_unique<VirtualWatch>(std::move(dir));
}

}  // namespace qbx::plat::usb_detail
