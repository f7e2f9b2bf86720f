// VH121032 as an RP1210 program uses it: loaded by name, bound by name, its
// clients connected to a simulated USB adapter through the real QBXMRP32 and
// QBXURP2K, with the real time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/temp_dir.h"
#include "rp1210_binding.h"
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


void WriteIniFiles(bool heartbeat = false) {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  std::string vendor = kVendorIni;
  if (heartbeat) vendor.replace(vendor.find("HeartbeatFlag=0"), 15, "HeartbeatFlag=1");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH121032.INI"), vendor);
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
  const auto countOf = [](const std::vector<Bytes>& read, std::uint32_t pgn) {
    return std::count_if(read.begin(), read.end(),
                         [pgn](const Bytes& m) { return PgnOf(m, 4) == pgn; });
  };
  std::vector<Bytes> got = ReadUntil(
      vh, client,
      [&](const std::vector<Bytes>& read) {
        return countOf(read, 0xFEF1) >= 3 && countOf(read, 0xFEEE) >= 2;
      },
      std::chrono::seconds(10));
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
  got = ReadCount(vh, client, 3);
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
  const auto isEcho = [](const Bytes& m) {
    return m.size() == 14 && m[4] == 1 && PgnOf(m, 5) == 0xEA00;
  };
  const auto echoCame = [&](const std::vector<Bytes>& read) {
    return std::any_of(read.begin(), read.end(), isEcho);
  };
  for (const Bytes& m : ReadUntil(vh, client, echoCame, std::chrono::seconds(10))) {
    if (isEcho(m)) {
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
  const std::vector<Bytes> got = ReadCount(vh, client, 3);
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

// The client's NAME: 01 02 03 04 05 06 80 10 in message order. Contenders
// differ in the last byte, the most significant of the number: 0x20 is a
// lower priority than ours, 0x00 a higher one.
constexpr const char* kOwnName = "0102030405068010";

std::string ClaimsOf(SimProcess& sim) { return sim.Command("claims qbx0"); }

// Whether the recorders got the message of pgn whole with this ending.
bool Reassembled(SimProcess& sim, std::uint32_t pgn, const std::string& ending) {
  const std::string reply = sim.Command("reassembled qbx0 " + std::to_string(pgn));
  return reply.size() >= ending.size() &&
         reply.compare(reply.size() - ending.size(), ending.size(), ending) == 0;
}

// What the vehicle's nodes heard, for a failure's message.
std::string BusState(SimProcess& sim) {
  return "\n  reassembled: " + sim.Command("reassembled qbx0").substr(0, 100) +
         "\n  sent by the adapter: " + sim.Command("recorded qbx0 sent").substr(0, 100) +
         "\n  claims: " + ClaimsOf(sim);
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

std::string HexOf(const Bytes& bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

// A J1939 send message: PGN, how/priority, source 0xF9, destination, data.
Bytes SendFormat(std::uint32_t pgn, std::uint8_t how, std::uint8_t destination, const Bytes& data) {
  Bytes m(6 + data.size());
  m[0] = static_cast<std::uint8_t>(pgn);
  m[1] = static_cast<std::uint8_t>(pgn >> 8);
  m[2] = static_cast<std::uint8_t>(pgn >> 16);
  m[3] = how;
  m[4] = 0xF9;
  m[5] = destination;
  std::copy(data.begin(), data.end(), m.begin() + 6);
  return m;
}

short Send(Rp1210Library& vh, short client, const Bytes& m) {
  return vh.sendMessage(client, reinterpret_cast<const char*>(m.data()),
                        static_cast<short>(m.size()), 0, 1);
}

// Address 0xF9 protected on the bus: announced, answered on request, kept
// against a contender of lower priority, long messages both ways by broadcast
// and connection-mode transport, and lost to a contender of higher priority.
TEST_F(Rp1210EndToEnd, ProtectedAddressOnTheBus) {
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), "claims.txt");
  qbx::testing::WriteFile(
      vehicle,
      "j1939-claimer 3 address=0xF9 name=0102030405068020 manual=1\n"
      "j1939-claimer 3 address=0xF9 name=0102030405068000 manual=1\n"
      "j1939-requester 3\n"
      "recorder 3 address=0x20\n"
      "j1939-periodic 3 pgn=0xFECA source=0 period=300 data=04 FF 6E 00 03 01 BE 00 04 01 "
      "64 00 05 01 5B 00 12 01 D2 04 0E 02\n"
      "j1939-periodic 3 pgn=0xEF00 source=0x20 destination=0xF9 period=300 data=A0 A1 A2 A3 "
      "A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3\n");
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,10.01,5.0.0,3.02.04,BUF32768",
                  "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  const short client = vh.connect(0, 1, "J1939", 0, 1 << 16, 0);
  ASSERT_EQ(client, 1);
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, client, nullptr, 0), 0);

  Bytes longData(1785);
  for (std::size_t i = 0; i < longData.size(); ++i) longData[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Send(vh, client, SendFormat(0xEF00, 0x06, 0x20, longData)), api::kErrAddressNeverClaimed)
      << "more than 14 bytes need a protected address";

  char protect[10] = {static_cast<char>(0xF9), 1, 2, 3, 4, 5, 6, static_cast<char>(0x80), 0x10, 0};
  ASSERT_EQ(vh.sendCommand(api::kCmdProtectJ1939Address, client, protect, sizeof protect), 0);
  const std::string announced = std::string("f9:ff:") + kOwnName;
  EXPECT_TRUE(Eventually([&] { return ClaimsOf(sim).find(announced) != std::string::npos; }))
      << ClaimsOf(sim);

  // A global request for Address Claimed is answered.
  const int before = Occurrences(ClaimsOf(sim), announced);
  ASSERT_EQ(sim.Command("request qbx0 255"), "ok");
  EXPECT_TRUE(Eventually([&] { return Occurrences(ClaimsOf(sim), announced) > before; }))
      << ClaimsOf(sim);

  // 1785 bytes by connection mode to the recorder at 0x20, then by broadcast.
  // A blocking send queued behind a message still with the adapter (the
  // answer above may be, until its completion is in) returns once its own
  // message is next, not once that is sent: the transfer may still be under
  // way when it returns.
  EXPECT_EQ(Send(vh, client, SendFormat(0xEF00, 0x06, 0x20, longData)), 0);
  EXPECT_TRUE(Eventually([&] {
    return Reassembled(sim, 0xEF00, "kind=cm dest=32 data=" + HexOf(longData));
  })) << BusState(sim);
  std::reverse(longData.begin(), longData.end());
  EXPECT_EQ(Send(vh, client, SendFormat(0xFF10, 0x86, 0xFF, longData)), 0);
  // 255 packets at least 50 ms apart; the contender below must not meet a
  // transfer still under way, or the defence would wait for its end.
  EXPECT_TRUE(Eventually(
      [&] { return Reassembled(sim, 0xFF10, "kind=bam dest=255 data=" + HexOf(longData)); },
      std::chrono::seconds(40)))
      << BusState(sim);

  // The DM1 (broadcast) and the message to our address (connection mode)
  // reach the reader whole.
  bool dm1 = false;
  bool toUs = false;
  char buffer[2048];
  EXPECT_TRUE(Eventually([&] {
    const short n = vh.readMessage(client, buffer, sizeof buffer, 0);
    if (n <= 10) return dm1 && toUs;
    const Bytes m(buffer, buffer + n);
    if (PgnOf(m, 4) == 0xFECA) {
      EXPECT_EQ(m.size(), 10u + 22u);
      EXPECT_EQ(m[7] & 0x80, 0x80) << "broadcast transport";
      EXPECT_EQ(Bytes(m.begin() + 10, m.begin() + 14), (Bytes{0x04, 0xFF, 0x6E, 0x00}));
      dm1 = true;
    }
    if (PgnOf(m, 4) == 0xEF00 && m[8] == 0x20) {
      EXPECT_EQ(m.size(), 10u + 20u);
      EXPECT_EQ(m[9], 0xF9) << "to our address";
      EXPECT_EQ(m.back(), 0xB3);
      toUs = true;
    }
    return dm1 && toUs;
  }));

  // A contender of lower priority is answered and the address stays ours.
  ASSERT_EQ(sim.Command("claim qbx0 1"), "ok");
  EXPECT_TRUE(Eventually([&] {
    return ClaimsOf(sim).find(std::string("fe:ff:") + "0102030405068020") != std::string::npos;
  })) << "the contender gave up: "
      << BusState(sim);
  const Bytes request = SendFormat(0xEA00, 6, 0x00, Bytes{0xE5, 0xFE, 0x00});
  EXPECT_EQ(Send(vh, client, request), 0) << BusState(sim);

  // A contender of higher priority takes it.
  ASSERT_EQ(sim.Command("claim qbx0 2"), "ok");
  EXPECT_TRUE(Eventually([&] { return Send(vh, client, request) == api::kErrAddressLost; }));
  EXPECT_EQ(vh.disconnect(client), 0);
}

// With the heartbeat on, an adapter that restarts under the clients is set up
// again: the client's filter is back in force without a reconnect. Hardware
// status and the detailed version fit the 17-byte buffers callers pass.
TEST_F(Rp1210EndToEnd, ClientsReceiveAgainAfterAnAdapterReset) {
  WriteIniFiles(true);
  SimProcess sim({"--usb", "qbx0", "--version", "Varnholt,10.01.77.88,5.0.0,3.02.04.123456,BUF32768",
                  "--vehicle", WriteVehicle()});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();
  // The heartbeat tells a reset by the adapter's timer running lower than when
  // it last asked (at the connect, while traffic flows): an adapter has been
  // up a while when a program connects, longer than the quiet second after.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const short client = vh.connect(0, 1, "J1939", 0, 0, 0);
  ASSERT_EQ(client, 1);
  char filter[7] = {1, static_cast<char>(0xF1), static_cast<char>(0xFE), 0, 0, 0, 0};
  ASSERT_EQ(vh.sendCommand(api::kCmdSetJ1939Filters, client, filter, 7), 0);
  EXPECT_GE(ReadCount(vh, client, 3).size(), 3u);

  char api17[17];
  char dll17[17];
  char firmware17[17];
  std::memset(api17, '#', sizeof api17);
  std::memset(dll17, '#', sizeof dll17);
  std::memset(firmware17, '#', sizeof firmware17);
  ASSERT_EQ(vh.readDetailedVersion(client, api17, dll17, firmware17), 0);
  EXPECT_STREQ(api17, "2.00");
  EXPECT_EQ(std::string(dll17).rfind("5.55 ", 0), 0u) << dll17;
  EXPECT_LE(std::strlen(dll17), 16u);
  EXPECT_LE(std::strlen(firmware17), 16u);
  char status[16];
  ASSERT_EQ(vh.getHardwareStatus(client, status, sizeof status, 0), 0);
  EXPECT_EQ(status[0], 0x05) << "answering, external (USB)";
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(status[3], 1);

  ASSERT_EQ(sim.Command("reset-adapter qbx0"), "ok");
  // Whatever was on its way; then the parameter group flows again.
  ReadFor(vh, client, std::chrono::milliseconds(200));
  const std::vector<Bytes> again = ReadCount(vh, client, 3, std::chrono::seconds(15));
  EXPECT_GE(again.size(), 3u) << "data links set up " << Frames(sim, 0x01) << ", receive loads "
                              << Frames(sim, 0x42);
  for (const Bytes& m : again) EXPECT_EQ(PgnOf(m, 4), 0xFEF1u) << "the filter is in force again";
  EXPECT_EQ(vh.getHardwareStatus(client, status, sizeof status, 0), 0);
  EXPECT_EQ(vh.disconnect(client), 0);
}

}  // namespace
}  // namespace qbx::e2e
