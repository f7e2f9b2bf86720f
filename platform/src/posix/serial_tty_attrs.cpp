/*
 * Changes tty settings by reading the kernel's whole structure, editing some fields and writing it
 * back, so flags not named here survive. Reading and writing are separate calls, so changes to one
 * tty must not overlap or one may undo the other.
 */
#include "serial_tty_attrs.h"

// Kernel termios2; never together with <termios.h> (see the header).
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace qbx::plat::serial {

namespace {

// ReadTtyAttributes tests these same masks, so a flag added here is both cleared and checked.
constexpr tcflag_t kInputOff =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK;
constexpr tcflag_t kLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

bool Get(int fd, termios2& t) {
  int r;
  do {
    r = ioctl(fd, TCGETS2, &t);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

bool Set(int fd, const termios2& t) {
  int r;
  do {
    r = ioctl(fd, TCSETS2, &t);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

bool ApplyRawTty(int fd, bool hardwareFlow) {
  termios2 t{};
  if (!Get(fd, t)) return false;
  t.c_iflag &= ~kInputOff;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~kLocalOff;
  // CSIZE is a field of several bits, so it is emptied before CS8 goes in.
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL | HUPCL;
  if (hardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return Set(fd, t);
}

bool SetTtyBaud(int fd, std::uint32_t baud) {
  if (baud == 0) return false;
  termios2 t{};
  if (!Get(fd, t)) return false;
  // BOTHER in both speed fields makes the kernel take the numbers from c_ospeed and c_ispeed, so
  // 28800 is passed as it is.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  return Set(fd, t);
}

bool ReadTtyAttributes(int fd, TtyAttributes& out) {
  termios2 t{};
  // On failure out keeps what the caller put there.
  if (!Get(fd, t)) return false;
  out.outBaud = t.c_ospeed;
  out.inBaud = t.c_ispeed;
  out.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  out.raw8n1 =
      (t.c_iflag & kInputOff) == 0 && (t.c_oflag & OPOST) == 0 && (t.c_lflag & kLocalOff) == 0 &&
      (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (PARENB | CSTOPB)) == 0 &&
      (t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL) && t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
  return true;
}

}  // namespace qbx::plat::serial
