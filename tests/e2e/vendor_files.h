#pragma once
// The Windows directory an end-to-end test gives the client library and
// VH121032: the RP1210 list naming our library, its vendor INI, and the
// adapter list with the simulator's USB adapter. Header only, so a test that
// links nothing of the driver level can use it.
#include <string>

#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::e2e {

// A vendor INI of device 150 with J1939 and J1708, as in the sample Windows
// directory (platform/windows) but without fast transport and the heartbeat,
// which the tests that need them turn on themselves.
inline constexpr const char* kDemoVendorIni =
    "[VendorInformation]\r\nName=QBX\r\nMessageString=QBX_RP1210_MESSAGE\r\n"
    "ErrorString=QBX_RP1210_ERROR\r\nDevices=150\r\nProtocols=1,2\r\n"
    "[ProtocolInformation1]\r\nProtocolString=J1939\r\nProtocolDescription=SAE J1939\r\n"
    "ProtocolParams=Baud=250\r\nDevices=150\r\n"
    "[ProtocolInformation2]\r\nProtocolString=J1708\r\nProtocolDescription=SAE J1708\r\n"
    "ProtocolParams=9600\r\nDevices=150\r\n"
    "[DeviceInformation150]\r\nDeviceName=QBX Sirius USB\r\n"
    "DeviceDescription=QBX Sirius USB,USB\r\nDeviceParams=USB\r\n"
    "[Heartbeat]\r\nHeartbeatFlag=0\r\n";

// Writes RP121032.INI, VH121032.INI (vendorIni) and VH_QBX32.ini into the
// Windows directory.
inline void WriteVendorFiles(const std::string& vendorIni = kDemoVendorIni) {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH121032.INI"), vendorIni);
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH_QBX32.ini"),
                          "[QBXInformation1]\r\nQBXParams=USB\r\n");
}

}  // namespace qbx::e2e
