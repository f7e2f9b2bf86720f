#pragma once
// Line attributes of a tty through the kernel's termios2 interface, which
// takes any speed (28800 has no B-constant). The kernel's termios2 header and
// the C library's <termios.h> define the same names differently, so only
// serial_tty_attrs.cpp sees the kernel's, and nothing here exposes either.
#include <cstdint>

namespace qbx::plat::serial {

// Raw 8N1: no parity, 1 stop bit, no input or output processing, no echo, no
// XON/XOFF, modem control lines ignored for open/read (CLOCAL), DTR and RTS
// dropped on the last close, reads return as soon as one byte is there.
// hardwareFlow: the kernel gates output by CTS and drives RTS (CRTSCTS).
// The speed stays as it is.
bool ApplyRawTty(int fd, bool hardwareFlow);

// Sets input and output speed to baud, whatever its value.
bool SetTtyBaud(int fd, std::uint32_t baud);

struct TtyAttributes {
  std::uint32_t outBaud = 0;
  std::uint32_t inBaud = 0;
  bool raw8n1 = false;        // every flag as ApplyRawTty leaves it
  bool hardwareFlow = false;  // CRTSCTS
};

// What the kernel holds for the tty behind fd (for a pseudo-terminal, either
// side shows the terminal side's settings).
bool ReadTtyAttributes(int fd, TtyAttributes& out);

}  // namespace qbx::plat::serial
