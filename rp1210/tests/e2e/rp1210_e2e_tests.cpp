// VH121032 as an RP1210 program uses it: loaded by name, bound by name, its
// clients connected to a simulated USB adapter through the real QBXMRP32 and
// QBXURP2K, with the real time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
    sendMessage = library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
    sendCommand = library.EntryAs<api::SendCommandFn>(api::kSendCommandName);
    readVersion = library.EntryAs<api::ReadVersionFn>(api::kReadVersionName);
    getErrorMsg = library.EntryAs<api::GetErrorMsgFn>(api::kGetErrorMsgName);
  }
  bool Ready() const {
    return library && connect && disconnect && readMessage && sendMessage && sendCommand &&
           readVersion && getErrorMsg;
  }
  plat::Library library;
  api::ClientConnectFn connect = nullptr;
  api::ClientDisconnectFn disconnect = nullptr;
  api::ReadMessageFn readMessage = nullptr;
  api::SendMessageFn sendMessage = nullptr;
  api::SendCommandFn sendCommand = nullptr;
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

using Bytes = std::vector<std::uint8_t>;

// A bus with an engine controller sending two parameter groups, a J1708
// node, and a recorder on each network.
std::string WriteVehicle() {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "truck.txt");
  qbx::testing::WriteFile(path,
                          "recorder 3\n"
                          "recorder 1\n"
                          "j1939-periodic 3 pgn=0xFEF1 source=0 period=40 data=F1 22 33 44 55 66 77 88\n"
                          "j1939-periodic 3 pgn=0xFEEE source=0 period=60 data=EE 01 02 03 04 05 06 07\n"
                          "j1708-periodic 1 mid=128 period=50 data=BE 11 22\n");
  return path;
}

// Reads without blocking until limit passes, keeping every message.
std::vector<Bytes> ReadFor(Rp1210Library& vh, short client, std::chrono::milliseconds limit) {
  std::vector<Bytes> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[2048];
  while (std::chrono::steady_clock::now() < end) {
    const short n = vh.readMessage(client, buffer, sizeof buffer, 0);
    if (n > 0) {
      got.emplace_back(buffer, buffer + n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return got;
}

std::uint32_t PgnOf(const Bytes& m, std::size_t at) {
  return m[at] | (std::uint32_t{m[at + 1]} << 8) | (std::uint32_t{m[at + 2]} << 16);
}

std::uint32_t TimestampOf(const Bytes& m) {
  return (std::uint32_t{m[0]} << 24) | (std::uint32_t{m[1]} << 16) | (std::uint32_t{m[2]} << 8) |
         m[3];
}

bool Heard(SimProcess& sim, const std::string& what) {
  return Eventually(
      [&] { return sim.Command("recorded qbx0 sent").find(what) != std::string::npos; });
}

// A J1939 client of a level-5 adapter: parameter groups through pass-all and
// through a PGN filter, requests sent blocking and not, and its own messages
// echoed back once echo is on.
TEST_F(Rp1210EndToEnd, J1939TrafficBothWays) {
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,10.01,5.0.0,3.02.04,BUF32768",
                  "--vehicle", WriteVehicle()});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short client = vh.connect(0, 1, "J1939", 0, 0, 0);
  ASSERT_EQ(client, 1);

  EXPECT_TRUE(ReadFor(vh, client, std::chrono::milliseconds(200)).empty())
      << "nothing passes before a filter is set";
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, client, nullptr, 0), 0);
  std::vector<Bytes> got = ReadFor(vh, client, std::chrono::milliseconds(500));
  int fef1 = 0;
  int feee = 0;
  std::uint32_t lastTimestamp = 0;
  for (const Bytes& m : got) {
    ASSERT_EQ(m.size(), 18u);
    const std::uint32_t pgn = PgnOf(m, 4);
    EXPECT_EQ(m[7] & 7, 6) << "priority";
    EXPECT_EQ(m[8], 0) << "source";
    EXPECT_GE(TimestampOf(m), lastTimestamp) << "timestamps run forward";
    lastTimestamp = TimestampOf(m);
    if (pgn == 0xFEF1) {
      ++fef1;
      EXPECT_EQ(Bytes(m.begin() + 10, m.end()), (Bytes{0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    }
    if (pgn == 0xFEEE) ++feee;
  }
  EXPECT_GE(fef1, 3);
  EXPECT_GE(feee, 2);

  // Only PGN 0xFEF1 from now on.
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToDiscard, client, nullptr, 0), 0);
  char filter[7] = {1, static_cast<char>(0xF1), static_cast<char>(0xFE), 0, 0, 0, 0};
  ASSERT_EQ(vh.sendCommand(api::kCmdSetJ1939Filters, client, filter, 7), 0);
  ReadFor(vh, client, std::chrono::milliseconds(100));  // what came before the change
  got = ReadFor(vh, client, std::chrono::milliseconds(400));
  EXPECT_GE(got.size(), 3u);
  for (const Bytes& m : got) EXPECT_EQ(PgnOf(m, 4), 0xFEF1u);

  // A request for PGN 0xFEEC to address 0, priority 6, from 0xF9: blocking,
  // then the same without blocking.
  const char request[9] = {0x00, static_cast<char>(0xEA), 0x00, 6, static_cast<char>(0xF9),
                           0x00, static_cast<char>(0xEC), static_cast<char>(0xFE), 0x00};
  EXPECT_EQ(vh.sendMessage(client, request, sizeof request, 0, 1), 0);
  EXPECT_TRUE(Heard(sim, "id=0x18ea00f9 data=ecfe00")) << sim.Command("recorded qbx0 sent");
  const char proprietary[14] = {0x00, static_cast<char>(0xFF), 0x00, 3, static_cast<char>(0xF9),
                                static_cast<char>(0xFF), 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(vh.sendMessage(client, proprietary, sizeof proprietary, 0, 0), 0);
  EXPECT_TRUE(Heard(sim, "id=0xcff00f9 data=0102030405060708")) << sim.Command("recorded qbx0 sent");

  // Echo on: the client's own message comes back with echo byte 1 (echoes
  // pass the client's filters like any message, so all pass again first).
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, client, nullptr, 0), 0);
  const char one[1] = {1};
  ASSERT_EQ(vh.sendCommand(api::kCmdSetEcho, client, const_cast<char*>(one), 1), 0);
  EXPECT_EQ(vh.sendMessage(client, request, sizeof request, 0, 1), 0);
  bool echoed = false;
  for (const Bytes& m : ReadFor(vh, client, std::chrono::milliseconds(400))) {
    if (m.size() == 14 && m[4] == 1 && PgnOf(m, 5) == 0xEA00) {
      echoed = true;
      EXPECT_EQ(m[9], 0xF9) << "source";
      EXPECT_EQ(m[10], 0x00) << "destination";
      EXPECT_EQ(Bytes(m.begin() + 11, m.end()), (Bytes{0xEC, 0xFE, 0x00}));
    } else {
      EXPECT_EQ(m[4], 0) << "received messages carry echo byte 0";
    }
  }
  EXPECT_TRUE(echoed);
  EXPECT_EQ(vh.disconnect(client), 0);
}

// Below interface level 5 a message updates the context's standing transmit
// mailbox; two sends in a row both reach the bus.
TEST_F(Rp1210EndToEnd, StandingMailboxCarriesSendsOnALevelFourAdapter) {
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,,4.0.0,3.02.04,BUF8192", "--vehicle",
                  WriteVehicle()});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short client = vh.connect(0, 1, "J1939", 0, 0, 0);
  ASSERT_EQ(client, 1);
  char first[9] = {0x00, static_cast<char>(0xEA), 0x00, 6, static_cast<char>(0xF9),
                   0x00, static_cast<char>(0xEC), static_cast<char>(0xFE), 0x00};
  EXPECT_EQ(vh.sendMessage(client, first, sizeof first, 0, 1), 0);
  EXPECT_TRUE(Heard(sim, "id=0x18ea00f9 data=ecfe00")) << sim.Command("recorded qbx0 sent");
  char second[9] = {0x00, static_cast<char>(0xEA), 0x00, 6, static_cast<char>(0xF9),
                    0x17, static_cast<char>(0xCA), static_cast<char>(0xFE), 0x00};
  EXPECT_EQ(vh.sendMessage(client, second, sizeof second, 0, 1), 0);
  EXPECT_TRUE(Heard(sim, "id=0x18ea17f9 data=cafe00")) << sim.Command("recorded qbx0 sent");
  EXPECT_EQ(vh.disconnect(client), 0);
}

// J1708 both ways: a node's message read through the pass-all mailbox, and a
// message sent by the client heard on the bus.
TEST_F(Rp1210EndToEnd, J1708TrafficBothWays) {
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,10.01,5.0.0,3.02.04,BUF32768",
                  "--vehicle", WriteVehicle()});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short client = vh.connect(0, 1, "J1708", 0, 0, 0);
  ASSERT_EQ(client, 1);
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, client, nullptr, 0), 0);
  const std::vector<Bytes> got = ReadFor(vh, client, std::chrono::milliseconds(400));
  ASSERT_GE(got.size(), 3u);
  for (const Bytes& m : got) {
    EXPECT_EQ(Bytes(m.begin() + 4, m.end()), (Bytes{128, 0xBE, 0x11, 0x22}));
  }
  const char message[5] = {8, static_cast<char>(172), static_cast<char>(0xC2), 0x01, 0x02};
  EXPECT_EQ(vh.sendMessage(client, message, sizeof message, 0, 1), 0);
  EXPECT_TRUE(Heard(sim, "data=acc20102")) << sim.Command("recorded qbx0 sent");
  EXPECT_EQ(vh.disconnect(client), 0);
}

// Several seconds of bus traffic read by a program written the way third-party
// RP1210 programs are: nothing lost, every request answered, every DM1 whole,
// and (under the address sanitizer) nothing leaked.
TEST_F(Rp1210EndToEnd, TypicalProgramLosesNothing) {
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), "busy.txt");
  qbx::testing::WriteFile(
      vehicle,
      "j1939-periodic 3 pgn=0xFEF1 source=0 period=10 data=F1 22 33 44 55 66 77 88\n"
      "j1939-periodic 3 pgn=0xF004 source=0 period=20 data=F0 7D 7D 00 1A 00 F0 7D\n"
      "j1939-periodic 3 pgn=0xFECA source=0 period=1000 data=04 FF 6E 00 03 01 BE 00 "
      "04 01 64 00 05 01 5B 00 12 01 D2 04 0E 02\n"
      "j1939-responder 3 source=0\n"
      "j1939-group pgn=0xFEE5 data=10 27 00 00 20 4E 00 00\n");
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,10.01,5.0.0,3.02.04,BUF32768",
                  "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  EXPECT_EQ(RunProgram({OutputProgram("rp1210_typical_client"), "5"}, 60000), 0);
}

}  // namespace
}  // namespace qbx::e2e
