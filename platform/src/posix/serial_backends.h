#pragma once
// The two kinds of COM port behind OpenSerialPort.
#include <memory>
#include <string>

#include "qbx/platform/serial.h"

namespace qbx::plat::serial {

// A tty device: a real port or a pseudo-terminal.
std::unique_ptr<SerialPort> OpenTtyPort(const std::string& devicePath, SerialOpenFailure& failure);
// A virtual port: the Unix socket of a simulator's adapter end.
std::unique_ptr<SerialPort> OpenVirtualPort(const std::string& socketPath,
                                            SerialOpenFailure& failure);

// The lock file that makes a virtual port exclusive.
std::string VirtualPortLockPath(const std::string& socketPath);

// The platform's idea of an errno at open.
SerialOpenError OpenErrorFromErrno(int err);

}  // namespace qbx::plat::serial
