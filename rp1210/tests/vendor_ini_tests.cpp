// Reading the vendor INI at connect, on fixture files in the Windows directory.
#include <gtest/gtest.h>

#include <string>

#include "qbx/rp1210/rp1210_api.h"
#include "rp1210_test_support.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {
namespace {

using testing::Fixture;
using testing::WriteWindowsFile;

VendorIniResult Read(ConnectInfo& info, short device, const char* protocol) {
  info.deviceId = device;
  info.protocolString = protocol;
  return ReadVendorIni(info, ProfileFileReader());
}

TEST(Rp1210VendorIni, ProtocolWalkTakesTheFirstQualifyingEntry) {
  WriteWindowsFile("VH121032.INI", Fixture("vendor_protocols.ini"));
  struct Case {
    short device;
    const char* protocol;
    short status;
    const char* params;  // of the protocol chosen
  };
  const Case cases[] = {
      {1, "J1939", 0, "Baud=500"},  // 3 comes before 1 in the list
      {2, "J1939", 0, "Baud=500"},  // "1, 2": blanks around entries
      {1, "J1708", 0, "19200"},     // 9 offers 11 and 12, not 1; an overlong number names nothing
      {11, "J1708", 0, "9600"},
      {3, "J1939", kErrInvalidProtocol, ""},
      {1, "j1939", kErrInvalidProtocol, ""},  // protocol strings match exactly
      {1, "CAN", kErrInvalidProtocol, ""},
  };
  for (const Case& c : cases) {
    ConnectInfo info;
    const VendorIniResult result = Read(info, c.device, c.protocol);
    EXPECT_EQ(result.status, c.status) << c.protocol << " on " << c.device;
    if (c.status == 0) {
      EXPECT_EQ(info.protocolParams, c.params) << c.protocol << " on " << c.device;
    }
  }
  ConnectInfo info;
  ASSERT_EQ(Read(info, 1, "J1708").status, 0);
  EXPECT_EQ(info.protocolDescription, "Two");
  EXPECT_EQ(info.transportParams, "kept as given");
  EXPECT_EQ(info.messageName, "WALK_MESSAGE");
  EXPECT_EQ(info.errorName, "WALK_ERROR");
  EXPECT_EQ(info.vendorName, "Walk Test");
  EXPECT_EQ(info.deviceName, "One");
}

TEST(Rp1210VendorIni, DevicesListsNameWholeNumbers) {
  EXPECT_FALSE(DevicesListNames("11,12", 1));
  EXPECT_TRUE(DevicesListNames("11,12", 12));
  EXPECT_TRUE(DevicesListNames(" 3 ,1", 1));
  EXPECT_FALSE(DevicesListNames("1x,2", 1));
  EXPECT_FALSE(DevicesListNames("", 0));
  EXPECT_TRUE(DevicesListNames("-1", -1));
}

TEST(Rp1210VendorIni, DeviceSectionsAndAdapterEntries) {
  WriteWindowsFile("VH121032.INI", Fixture("vendor_devices.ini"));
  WriteWindowsFile("VH_QBX32.INI", Fixture("vh_qbx32.ini"));
  struct Case {
    short device;
    short status;
    short deviceId;  // after the redirection
    bool fromConfigFile;
    const char* params;
  };
  const Case cases[] = {
      {1, 0, 1, false, "USB,REVERSE_TIMESTAMP"},
      {2, 0, 7, true, "USB,HighSpeed"},
      {3, 0, 3, false, "USB,DI8"},  // no entry 8: the vendor INI's parameters stay
      {4, 0, 5, true, "COM3"},      // "DIRECT" is no adapter entry, "DI  5" is
      {5, kErrInvalidDevice, 5, false, ""},
      {6, kErrInvalidProtocol, 6, false, ""},  // not offered for device 6
  };
  for (const Case& c : cases) {
    ConnectInfo info;
    EXPECT_EQ(Read(info, c.device, "J1939").status, c.status) << "device " << c.device;
    if (c.status != 0) continue;
    EXPECT_EQ(info.deviceId, c.deviceId) << "device " << c.device;
    EXPECT_EQ(info.adapterFromConfigFile, c.fromConfigFile) << "device " << c.device;
    EXPECT_EQ(info.deviceParams, c.params) << "device " << c.device;
  }
}

TEST(Rp1210VendorIni, MissingVendorKeysAndHeartbeatFlag) {
  const std::string head = "[ProtocolInformation1]\nProtocolString=J1939\nDevices=1\n";
  const std::string device =
      "[DeviceInformation1]\nDeviceName=A\nDeviceDescription=B\nDeviceParams=USB\n";
  struct Case {
    std::string vendor;
    std::string protocol;
    std::string heartbeat;
    short status;
    bool heartbeatOn;
  };
  const std::string full = "[VendorInformation]\nMessageString=M\nErrorString=E\nProtocols=1\n";
  const std::string keys = "ProtocolDescription=D\nProtocolParams=Baud=250\n";
  const Case cases[] = {
      {full, keys, "[Heartbeat]\nHeartbeatFlag=1\n", 0, true},
      {full, keys, "[Heartbeat]\nHeartbeatFlag= 1\n", 0, true},
      {full, keys, "[Heartbeat]\nHeartbeatFlag=2\n", 0, false},
      {full, keys, "", 0, false},
      {"[VendorInformation]\nMessageString=M\nProtocols=1\n", keys, "", kErrInvalidProtocol, false},
      {"[VendorInformation]\nErrorString=E\nProtocols=1\n", keys, "", kErrInvalidProtocol, false},
      {"[VendorInformation]\nMessageString=M\nErrorString=INVALID\nProtocols=1\n", keys, "",
       kErrInvalidProtocol, false},
      {"[VendorInformation]\nMessageString=M\nErrorString=E\n", keys, "", kErrInvalidProtocol,
       false},
      {full, "ProtocolDescription=D\n", "", kErrInvalidProtocol, false},
      {full, "ProtocolParams=Baud=250\n", "", kErrInvalidProtocol, false},
  };
  for (const Case& c : cases) {
    WriteWindowsFile("VH121032.INI", c.vendor + head + c.protocol + device + c.heartbeat);
    ConnectInfo info;
    const VendorIniResult result = Read(info, 1, "J1939");
    EXPECT_EQ(result.status, c.status) << c.vendor << c.protocol << c.heartbeat;
    EXPECT_EQ(result.heartbeat, c.heartbeatOn) << c.vendor << c.protocol << c.heartbeat;
  }
}

}  // namespace
}  // namespace qbx::rp1210
