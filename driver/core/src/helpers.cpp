#include "qbx/driver/helpers.h"

#include <unistd.h>

#include <cerrno>

#include "qbx/platform/clock.h"

namespace qbx::driver {

int DelayMilliseconds(std::uint32_t ms) {
  // A sleep on the platform clock: the pause is the same, no core is burnt, and
  // tests can shrink or step it.
  plat::Delay(ms);
  return 0;
}

int CloseHandleIfValid(int& fd) {
  if (fd < 0) return 0;
  if (close(fd) != 0 && errno != EINTR) return 0;
  // After EINTR the descriptor is released on Linux all the same.
  fd = -1;
  return 1;
}

}  // namespace qbx::driver
