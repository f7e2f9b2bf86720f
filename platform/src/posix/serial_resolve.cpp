/*
 * Maps a COM number to a device node or a socket and opens it through the matching backend.
 * OpenSerialPort asks ResolveComPort for a kind and a path; the resolver finds a link in the
 * dosdevices directory, follows it to its end and classifies what is there. OpenErrorFromErrno
 * reduces system errors to the few kinds a caller can tell apart.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qbx/platform/paths.h"
#include "qbx/platform/serial.h"
#include "serial_backends.h"

namespace qbx::plat {

namespace {

// Folds only ASCII letters, so the locale has no say. Comparing lengths first keeps a[i] inside
// the string.
bool SameIgnoringCase(const char* a, const std::string& b) {
  if (std::strlen(a) != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The link for name in dir: as written, else any entry whose name differs only
// in case ("COM3" made by hand). "" when there is none.
std::string FindLink(const std::string& dir, const std::string& name) {
  const std::string exact = JoinPath(dir, name);
  struct stat st {};
  // lstat does not follow the link, so a dangling one still counts as found. ResolveComPort then
  // finds no port instead of falling back to a ttyS device.
  if (lstat(exact.c_str(), &st) == 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return "";
  while (const dirent* e = readdir(d.get())) {
    if (SameIgnoringCase(e->d_name, name)) return JoinPath(dir, e->d_name);
  }
  return "";
}

}  // namespace

std::string ComLinkName(int comNumber) {
  return "com" + std::to_string(comNumber);
}

std::string DosDevicesDirectory() {
  return JoinPath(WindowsDirectory(), "dosdevices");
}

ComPortTarget ResolveComPort(int comNumber) {
  ComPortTarget target;
  if (comNumber < 1) return target;
  const std::string link = FindLink(DosDevicesDirectory(), ComLinkName(comNumber));
  if (link.empty()) {
    // The fallback applies only with WINDIR unset: COM1 becomes /dev/ttyS0. Whether that device
    // exists shows only when it is opened.
    if (std::getenv("WINDIR") == nullptr) {
      char dev[32];
      std::snprintf(dev, sizeof dev, "/dev/ttyS%d", comNumber - 1);
      target.kind = ComPortKind::kDevice;
      target.path = dev;
    }
    return target;
  }
  // realpath allocates the result with malloc, hence free as the deleter; it returns null for a
  // dangling link.
  std::unique_ptr<char, void (*)(void*)> real(realpath(link.c_str(), nullptr), std::free);
  struct stat st {};
  if (!real || stat(real.get(), &st) != 0) return target;
  if (S_ISSOCK(st.st_mode)) {
    target.kind = ComPortKind::kVirtual;
  } else if (S_ISCHR(st.st_mode)) {
    target.kind = ComPortKind::kDevice;
  } else {
    return target;
  }
  target.path = real.get();
  return target;
}

std::unique_ptr<SerialPort> OpenSerialPort(int comNumber, SerialOpenFailure* failure) {
  SerialOpenFailure local;
  SerialOpenFailure& f = failure ? *failure : local;
  // Cleared first, so a record used before does not carry an old error into this attempt.
  f = {};
  const ComPortTarget target = ResolveComPort(comNumber);
  switch (target.kind) {
    case ComPortKind::kDevice:
      return serial::OpenTtyPort(target.path, f);
    case ComPortKind::kVirtual:
      return serial::OpenVirtualPort(target.path, f);
    case ComPortKind::kNone:
      break;
  }
  f.error = SerialOpenError::kNotFound;
  f.detail = "COM" + std::to_string(comNumber) + ": no such port";
  return nullptr;
}

const char* SerialOpenErrorName(SerialOpenError error) {
  switch (error) {
    case SerialOpenError::kNone:
      return "none";
    case SerialOpenError::kNotFound:
      return "not found";
    case SerialOpenError::kBusy:
      return "busy";
    case SerialOpenError::kDenied:
      return "denied";
    case SerialOpenError::kSettings:
      return "settings";
    case SerialOpenError::kOther:
      return "other";
  }
  return "?";
}

namespace serial {

// ECONNREFUSED counts as not found because a socket file can outlive its listener. EWOULDBLOCK is
// what a non-blocking flock gives when another holder has the lock.
SerialOpenError OpenErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
    case ENOTDIR:
      return SerialOpenError::kNotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialOpenError::kBusy;
    case EACCES:
    case EPERM:
      return SerialOpenError::kDenied;
    default:
      return SerialOpenError::kOther;
  }
}

}  // namespace serial

}  // namespace qbx::plat
