/*
 * Keeps one replaceable library file name per driver and chooses which to load for a transport,
 * with the operating system version deciding only between the two USB drivers.
 */
#include "qbx/selector/driver_names.h"

namespace qbx::selector {

// Set and Get index this array by the enumerator's value, so the names must stand in the order of
// DriverName.
DriverNames::DriverNames()
    : names_{NameBuffer<kDriverNameSize>("QBXS32.DLL"), NameBuffer<kDriverNameSize>("QBXI32.DLL"),
             NameBuffer<kDriverNameSize>("QBXU98.DLL"), NameBuffer<kDriverNameSize>("QBXU2K.DLL"),
             NameBuffer<kDriverNameSize>("QBXT32.DLL"), NameBuffer<kDriverNameSize>("QBXH32.DLL"),
             NameBuffer<kDriverNameSize>("QBXN32.DLL"), NameBuffer<kDriverNameSize>("QBXW32.DLL"),
             NameBuffer<kDriverNameSize>("QBXB32.DLL")} {}

bool DriverNames::Set(DriverName which, const char* name) {
  return names_[static_cast<std::size_t>(which)].Assign(name);
}

const char* DriverNames::Get(DriverName which) const {
  return names_[static_cast<std::size_t>(which)].Text();
}

bool UsesWindows98Usb(const plat::OsVersion& os) {
  // NT leaves first, since its version 10.0 would pass the major test below.
  if (os.platformId == plat::kPlatformNt) return false;
  // Version 4.0 gives false; 4.10 and 4.90 give true through their minor number.
  return os.major >= 5 || (os.major == 4 && os.minor > 0);
}

const char* DriverNames::ForTransport(TransportType type, const plat::OsVersion& os) const {
  switch (type) {
    case TransportType::kSerial:
      return Get(DriverName::kSerial);
    case TransportType::kIsa:
      return Get(DriverName::kIsa);
    case TransportType::kTcpIp:
      return Get(DriverName::kTcpIp);
    case TransportType::kUsb:
      return Get(UsesWindows98Usb(os) ? DriverName::kUsb98 : DriverName::kUsb2K);
    case TransportType::kSerialH:
      return Get(DriverName::kSerialH);
    case TransportType::kSerialN:
      return Get(DriverName::kSerialN);
    case TransportType::kWireless:
      return Get(DriverName::kWireless);
    case TransportType::kSerialB:
      return Get(DriverName::kSerialB);
  }
  // Reached only by a value outside the cases above, which gets the serial name.
  return Get(DriverName::kSerial);
}

}  // namespace qbx::selector
