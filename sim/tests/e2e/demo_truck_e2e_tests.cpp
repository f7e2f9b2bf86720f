// The demonstration truck through the real stack, as the diagnostics program
// meets it: the client library loads VH121032 from a Windows directory like
// the one scripts/demo makes, and one J1939 and one J1708 client on device 150 talk
// to qbxsim serving the truck (with a CAN log replayed beside it): requests,
// fault clears and a trip reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr short kDevice = 150;
constexpr std::uint8_t kTool = 249;
constexpr std::uint8_t kOwnMid = 172;
constexpr std::uint8_t kReplaySource = 0x21;  // only the replayed log sends from it
constexpr int kReplayFrames = 30;             // 100 ms apart

std::string WriteWindowsDirectory() {
  WriteVendorFiles();
  const std::string windir = plat::WindowsDirectory();
  // A log in candump's -l form: a proprietary group counting its frames.
  std::string log;
  for (int i = 0; i < kReplayFrames; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "(%d.%06d) can0 18FF00%02X#%02X00000000000000\n",
                  1700000000 + i / 10, (i % 10) * 100000, kReplaySource, i);
    log += line;
  }
  const std::string logPath = plat::JoinPath(windir, "counting.log");
  qbx::testing::WriteFile(logPath, log);
  const std::string vehicle = plat::JoinPath(windir, "truck.txt");
  qbx::testing::WriteFile(vehicle, qbx::testing::ReadFile(QBX_SIM_VEHICLES_DIR "/demo_truck.txt") +
                                       "j1939-replay 3 file=" + logPath + " loop=1\n");
  return vehicle;
}

struct Message {
  Bytes bytes;
  std::uint32_t Timestamp() const { return qbx::plat::Be32(bytes.data()); }
};

// Reads a client's queue until `done` holds for a message (or the limit
// passes); the messages read on the way are kept in `seen`.
template <typename Done>
bool ReadUntil(rp1210client::CRP1210Client& client, short id, std::vector<Message>& seen,
               Done done) {
  char buffer[1800];
  return Eventually([&] {
    for (;;) {
      const short n = client.Functions().readMessage(id, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen.push_back({Bytes(buffer, buffer + n)});
      if (done(seen.back())) return true;
    }
  });
}

// J1939 read format: timestamp, PGN (3, least significant first), how/priority
// (the broadcast bit set for a BAM), source, destination (0 for a group sent to
// all, our address for connection mode), data.
std::uint32_t Pgn(const Message& m) {
  return m.bytes[4] | m.bytes[5] << 8 | m.bytes[6] << 16;
}
bool Is(const Message& m, std::uint32_t pgn, std::uint8_t source) {
  return m.bytes.size() >= 10 && Pgn(m) == pgn && m.bytes[8] == source;
}
bool IsBam(const Message& m) {
  return (m.bytes[7] & rp1210::kJ1939HowBroadcast) != 0;
}
Bytes Data(const Message& m, std::size_t from) {
  return Bytes(m.bytes.begin() + static_cast<std::ptrdiff_t>(from), m.bytes.end());
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TEST(DemoTruckEndToEnd, AnswersTheDiagnosticsProgramsRequestsOnBothNetworks) {
  ::unsetenv("QBX_LIBRARY_PATH");  // the real libraries beside the test program
  const std::string vehicle = WriteWindowsDirectory();
  SimProcess sim({"--usb", "qbx0", "--vehicle", vehicle});
  ASSERT_TRUE(sim.Started());

  rp1210client::CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 1);
  ASSERT_EQ(client.LoadVendorLibrary("VH121032"), 1) << client.LoadStatus();
  std::string report;
  const rp1210client::ReportSink sink{nullptr, nullptr, &report, 1000};

  const short j1939 = client.ClientConnect(0, kDevice, "J1939", 0, 0, 0);
  ASSERT_FALSE(rp1210::ConnectFailed(j1939)) << j1939;
  ASSERT_EQ(client.SetAllFiltersToPass(j1939, sink), 0) << report;
  ASSERT_EQ(client.ProtectJ1939Address(j1939, kTool, sink), 1) << report;
  const short j1708 = client.ClientConnect(0, kDevice, "J1708", 0, 0, 0);
  ASSERT_FALSE(rp1210::ConnectFailed(j1708)) << j1708;
  ASSERT_EQ(client.SetAllFiltersToPass(j1708, sink), 0) << report;

  // The VIN: by BAM to a global request, by connection mode to one for the engine.
  const Bytes vin = Text("1V9HT7A41RN204815*");
  std::vector<Message> seen;
  ASSERT_EQ(client.SendRequestPGN(j1939, 65260, nullptr, nullptr, kTool, 0xFF), 1);
  ASSERT_TRUE(
      ReadUntil(client, j1939, seen, [](const Message& m) { return Is(m, 65260, 0) && IsBam(m); }));
  EXPECT_EQ(Data(seen.back(), 10), vin);
  ASSERT_EQ(client.SendRequestPGN(j1939, 65260, nullptr, nullptr, kTool, 0x00), 1);
  ASSERT_TRUE(ReadUntil(client, j1939, seen, [](const Message& m) {
    return Is(m, 65260, 0) && !IsBam(m) && m.bytes[9] == kTool;
  }));
  EXPECT_EQ(Data(seen.back(), 10), vin);
  // The engine's DM1 goes by BAM too, whole beside the answers.
  ASSERT_TRUE(
      ReadUntil(client, j1939, seen, [](const Message& m) { return Is(m, 65226, 0) && IsBam(m); }));
  EXPECT_EQ(Data(seen.back(), 10), (Bytes{0x04, 0xFF, 0x6F, 0x00, 0x12, 0x03, 0x61, 0x00, 0x0F,
                                          0x01, 0xB3, 0x0C, 0x00, 0x02}));

  // J1587: the engine (MID 128) answers a request for its diagnostic codes.
  std::vector<Message> heard;
  ASSERT_EQ(client.SendJ1587Request(j1708, 194, nullptr, nullptr, kOwnMid), 1);
  // J1708 read format: timestamp, MID, the parameters.
  ASSERT_TRUE(ReadUntil(client, j1708, heard, [](const Message& m) {
    return m.bytes.size() > 6 && m.bytes[4] == 128 && m.bytes[5] == 194;
  }));
  EXPECT_EQ(Data(heard.back(), 6), (Bytes{0x07, 0x6F, 0xA1, 0x03, 0x01, 0x75, 0x61, 0x20}));

  // Fault clears: DM3 empties the engine's stored codes (its DM2), PID 195
  // those of MID 128.
  short result = -1;
  ASSERT_EQ(client.SendJ1939FaultClear(&result, j1939, kTool, 0xFF), 1) << result;
  ASSERT_EQ(client.SendRequestPGN(j1939, 65227, nullptr, nullptr, kTool, 0xFF), 1);
  ASSERT_TRUE(ReadUntil(client, j1939, seen, [](const Message& m) { return Is(m, 65227, 0); }));
  EXPECT_EQ(Data(seen.back(), 10), (Bytes{0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
  ASSERT_EQ(client.SendJ1587FaultClear(&result, j1708, 128), 1) << result;
  ASSERT_EQ(client.SendJ1587Request(j1708, 194, nullptr, nullptr, kOwnMid), 1);
  ASSERT_TRUE(ReadUntil(client, j1708, heard, [](const Message& m) {
    return m.bytes.size() > 6 && m.bytes[4] == 128 && m.bytes[5] == 194;
  }));
  EXPECT_EQ(Data(heard.back(), 6), Bytes{0x00});

  // A trip reset to all: the engine acknowledges it, the transmission refuses it.
  ASSERT_EQ(client.SendTripReset(&result, j1939, kTool, 0xFF, nullptr, nullptr), 1) << result;
  std::vector<Message> acks;
  ASSERT_TRUE(ReadUntil(client, j1939, seen, [&acks](const Message& m) {
    if (Is(m, 59392, 0) || Is(m, 59392, 3)) acks.push_back(m);
    return acks.size() == 2;
  }));
  for (const Message& ack : acks) {
    EXPECT_EQ(ack.bytes[9], kTool) << "to the sender";
    EXPECT_EQ(Data(ack, 10), (Bytes{ack.bytes[8] == 0 ? std::uint8_t{0} : std::uint8_t{1}, 0xFF,
                                    0xFF, 0xFF, kTool, 0x00, 0xDE, 0x00}));
  }
  EXPECT_NE(acks[0].bytes[8], acks[1].bytes[8]);

  // The replayed log at its recorded pace: ten frames of it span about 900 ms
  // of the adapter's clock (its timestamps are milliseconds).
  std::vector<Message> replayed;
  std::vector<Message> all;
  ASSERT_TRUE(ReadUntil(client, j1939, all, [&replayed](const Message& m) {
    if (Is(m, 0xFF00, kReplaySource)) replayed.push_back(m);
    return replayed.size() == 12;
  }));
  const std::uint32_t span = replayed[11].Timestamp() - replayed[1].Timestamp();
  EXPECT_GE(span, 850u);
  EXPECT_LE(span, 3000u);
  for (std::size_t i = 2; i < replayed.size(); ++i) {
    EXPECT_EQ(replayed[i].bytes[10], (replayed[i - 1].bytes[10] + 1) % kReplayFrames)
        << "in their order, none lost";
  }

  EXPECT_EQ(client.ClientDisconnect(j1708), 0);
  EXPECT_EQ(client.ClientDisconnect(j1939), 0);
  EXPECT_TRUE(client.UnloadRP1210Library());
}

}  // namespace
}  // namespace qbx::e2e
