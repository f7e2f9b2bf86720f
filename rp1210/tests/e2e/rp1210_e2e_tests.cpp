// VH121032 as an RP1210 program uses it: loaded by name, bound by name, its
// clients connected to a simulated USB adapter through the real QBXMRP32 and
// QBXURP2K, with the real time-outs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace api = qbx::rp1210;

constexpr const char* kVendorIni = R"([VendorInformation]
Name=QBX
MessageString=QBX_RP1210_MESSAGE
ErrorString=QBX_RP1210_ERROR
Protocols=1,2,3

[ProtocolInformation1]
ProtocolString=J1939
ProtocolDescription=SAE J1939
ProtocolParams=Baud=250,FAST_TRANSPORT
Devices=1,2

[ProtocolInformation2]
ProtocolString=J1708
ProtocolDescription=SAE J1708
ProtocolParams=9600
Devices=1,2

[ProtocolInformation3]
ProtocolString=CAN
ProtocolDescription=CAN
ProtocolParams=Baud=500
Devices=1,2

[DeviceInformation1]
DeviceName=QBX Sirius USB
DeviceDescription=QBX Sirius USB
DeviceParams=USB

[DeviceInformation2]
DeviceName=QBX configured
DeviceDescription=Adapter of the configuration file
DeviceParams=DI 1

[Heartbeat]
HeartbeatFlag=0
)";

// The RP1210 entry points, bound by name from the library as a program binds them.
struct Rp1210Library {
  Rp1210Library() : library("VH121032") {
    if (!library) return;
    connect = library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
    disconnect = library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
    readMessage = library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
    readVersion = library.EntryAs<api::ReadVersionFn>(api::kReadVersionName);
    getErrorMsg = library.EntryAs<api::GetErrorMsgFn>(api::kGetErrorMsgName);
  }
  bool Ready() const {
    return library && connect && disconnect && readMessage && readVersion && getErrorMsg;
  }
  plat::Library library;
  api::ClientConnectFn connect = nullptr;
  api::ClientDisconnectFn disconnect = nullptr;
  api::ReadMessageFn readMessage = nullptr;
  api::ReadVersionFn readVersion = nullptr;
  api::GetErrorMsgFn getErrorMsg = nullptr;
};

void WriteIniFiles() {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH121032.INI"), kVendorIni);
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH_QBX32.ini"),
                          "[QBXInformation1]\r\nQBXParams=USB\r\n");
}

int Frames(SimProcess& sim, int code) {
  const std::string reply = sim.Command("frames qbx0 " + std::to_string(code));
  if (reply.rfind("ok ", 0) != 0) return -1;
  return std::atoi(reply.c_str() + 3);
}

int Unloads(SimProcess& sim) {
  return Frames(sim, 0x06) + Frames(sim, 0x07);
}

class Rp1210EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real selector and driver library beside the test program.
    ::unsetenv("QBX_LIBRARY_PATH");
    WriteIniFiles();
  }
};

// An adapter of interface level 4: J1939 and J1708 clients on one adapter,
// each with its data link and standing transmit mailboxes; a third protocol
// whose data link would take the J1939 channel away is refused.
TEST_F(Rp1210EndToEnd, TwoProtocolsOnALevelFourAdapter) {
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,,4.0.0,3.02.04,BUF8192"});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();

  char major[17] = "", minor[17] = "", apiMajor[17] = "", apiMinor[17] = "";
  vh.readVersion(major, minor, apiMajor, apiMinor);
  EXPECT_EQ(std::string(major) + "." + minor, "5.55");

  const short j1939 = vh.connect(0, 1, "J1939", 0, 0, 0);
  ASSERT_EQ(j1939, 1);
  EXPECT_EQ(Frames(sim, 0x01), 1) << "one data-link initialisation";
  EXPECT_EQ(Frames(sim, 0x40), 1) << "fast transport configured";
  EXPECT_EQ(Frames(sim, 0x43), 2) << "standing transmit and claim mailboxes";
  EXPECT_GE(Frames(sim, 0x0A), 1) << "the library's version text written to the adapter";

  const short j1708 = vh.connect(0, 1, "J1708", 0, 0, 0);
  ASSERT_EQ(j1708, 2);
  EXPECT_EQ(Frames(sim, 0x01), 2);
  EXPECT_EQ(Frames(sim, 0x43), 3) << "one standing J1708 mailbox more";

  // Device 2 is adapter 1 of the configuration file: the same USB adapter,
  // whose J1939 channel a CAN data link would clear.
  EXPECT_EQ(vh.connect(0, 2, "CAN", 0, 0, 0), api::kErrConnectNotAllowed);
  EXPECT_EQ(Frames(sim, 0x01), 2) << "the refused connect initialised nothing";

  char buffer[64];
  EXPECT_EQ(vh.readMessage(j1939, buffer, sizeof buffer, 0), 0);
  char text[80];
  EXPECT_EQ(vh.getErrorMsg(api::kErrConnectNotAllowed, text), 0);
  EXPECT_STREQ(text, "Connect not allowed");

  EXPECT_EQ(vh.disconnect(j1939), 0);
  EXPECT_EQ(Unloads(sim), 2);
  EXPECT_EQ(vh.disconnect(j1708), 0);
  EXPECT_EQ(Unloads(sim), 3);
  EXPECT_EQ(vh.disconnect(j1708), api::kErrInvalidClientId);
}

// From interface level 5 on, messages load one-shot mailboxes: a connect sets
// up the data link only.
TEST_F(Rp1210EndToEnd, LevelFiveAdapterHasNoStandingMailboxes) {
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,,5.0.0,3.02.04,BUF32768"});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short client = vh.connect(0, 1, "J1939", 0, 0, 0);
  ASSERT_EQ(client, 1);
  EXPECT_EQ(Frames(sim, 0x01), 1);
  EXPECT_EQ(Frames(sim, 0x43), 0);
  EXPECT_EQ(vh.connect(0, 1, "J1939", 0, 0, 0), 2) << "a second client shares the context";
  EXPECT_EQ(Frames(sim, 0x01), 1);
  EXPECT_EQ(vh.disconnect(2), 0);
  EXPECT_EQ(vh.disconnect(client), 0);
}

}  // namespace
}  // namespace qbx::e2e
