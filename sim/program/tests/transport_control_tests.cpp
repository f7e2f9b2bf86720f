// The simulator program's control commands for J1939 transport: the messages
// that sessions brought its recorder nodes whole, and the faults the adapter
// plays in its own sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qbx/sim/sim_server.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimProgramTransport, ReportsReassembledMessagesAndSetsTheAdaptersFaults) {
  const std::string vehicle = testing::TestWindowsDirectory() + "/dm1.txt";
  // The ten data bytes exceed the eight of one CAN frame, so the message goes as a broadcast
  // session of two packets, 7 + 3 bytes. It starts at once, and the period of 60 s keeps a second
  // one out of the test, so the count stays at 1.
  testing::WriteFile(vehicle,
                     "recorder 3 address=0x21\n"
                     "j1939-periodic 3 pgn=0xFECA source=0 period=60000 first=0 "
                     "data=04 FF 6E 00 03 01 BE 00 04 02\n");
  std::string error;
  auto options = ParseSimArguments({"--usb", "qbx0", "--vehicle", vehicle}, error);
  ASSERT_TRUE(options) << error;
  SimServer server(std::move(*options));
  ASSERT_TRUE(server.Start(error)) << error;

  // Two packets 50 ms apart, on the real clock.
  const std::string expected =
      "ok 1 net=3 id=0x18feca00 kind=bam dest=255 data=04ff6e000301be000402";
  std::string reply;
  // The loop keeps the last reply, so a timeout shows what the server did answer.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while ((reply = server.Execute("reassembled qbx0")) != expected &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(reply, expected);
  // The optional number filters by PGN: 0xFECA finds the message, 0xEF00 finds none, and that is
  // still an "ok".
  EXPECT_EQ(server.Execute("reassembled qbx0 0xFECA"), expected);
  EXPECT_EQ(server.Execute("reassembled qbx0 0xEF00"), "ok 0");

  // The faults are read back from the engine's own configuration, which shows that the commands
  // reach it.
  AdapterEngine& engine = server.Find("qbx0")->Engine();
  EXPECT_EQ(server.Execute("transport-faults qbx0 drop=2 nocts=1"), "ok");
  EXPECT_EQ(engine.Config().transportFaults.dropSequence, 2);
  EXPECT_EQ(engine.Config().transportFaults.abortAtSequence, 0);
  EXPECT_TRUE(engine.Config().transportFaults.noCts);
  EXPECT_EQ(server.Execute("transport-faults qbx0 abort=7"), "ok");
  EXPECT_EQ(engine.Config().transportFaults.abortAtSequence, 7);
  EXPECT_EQ(engine.Config().transportFaults.dropSequence, 0) << "each command sets them all";
  // Without any setting the command clears all faults.
  EXPECT_EQ(server.Execute("transport-faults qbx0"), "ok");
  EXPECT_FALSE(engine.Config().transportFaults.noCts);
  // 0x40000 is one above the largest 18-bit PGN, 256 does not fit a byte, and nocts is a switch
  // that refuses 2.
  for (const char* bad :
       {"reassembled", "reassembled qbx9", "reassembled qbx0 all", "reassembled qbx0 0x40000",
        "transport-faults qbx0 drop=256", "transport-faults qbx0 nocts=2",
        "transport-faults qbx0 colour=1", "transport-faults qbx0 drop"}) {
    EXPECT_EQ(server.Execute(bad).rfind("error ", 0), 0u) << bad;
  }
}

}  // namespace
}  // namespace qbx::sim
