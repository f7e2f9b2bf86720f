// A power cycle of the adapter from outside the protocol (qbxsim's
// reset-adapter): the adapter comes back blank while the vehicle goes on.
// Time runs on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/bus_nodes.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::CanLoad;
using testing::ClockedHarness;
using Frames = std::vector<std::string>;

int FromSender(const std::vector<BusMessage>& log, std::size_t from, bool adapter) {
  int n = 0;
  for (std::size_t i = from; i < log.size(); ++i) {
    if ((log[i].sender == VehicleBus::kAdapterSender) == adapter) ++n;
  }
  return n;
}

TEST(SimResetPowerCycle, TheAdapterComesBackBlankWhileTheVehicleGoesOn) {
  ClockedHarness c;
  AdapterEngine& engine = c.h.Engine();
  const std::vector<std::uint8_t> linkUp{3, 0x41, 0x58, 0x03, 0x00, 0x00};
  const std::vector<std::uint8_t> passAll = CanLoad{.flagsA = testing::kAllFields}.Receive();
  c.h.Command(0x01, linkUp);
  c.h.Command(0x42, passAll);
  EXPECT_EQ(c.h.Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  engine.AttachNode(3, std::make_shared<PeriodicJ1939Node>(PeriodicJ1939Node::Config{
                           .pgn = 0xFEF1, .data = {1, 2, 3, 4, 5, 6, 7, 8}, .period = 100}));
  c.Advance(100);
  EXPECT_EQ(c.h.Take().size(), 1u) << "the node's message";

  // A broadcast of three packets, 100 ms apart, cut short by the power cycle.
  c.h.Command(0x43, CanLoad{.flagsA = testing::kReportEach | testing::kReportRelease,
                            .kind = 2,
                            .id = j1939::Identifier(6, 0xFECA, 0xF9, 0xFF),
                            .extra = 0xFF,
                            .offset = 4589,
                            .length = 20,
                            .data = std::vector<std::uint8_t>(20, 0x5A)}
                        .Transmit());
  EXPECT_EQ(c.h.Take(), Frames{AckOf(0x43, 0)});
  for (int i = 0; i < 15; ++i) {
    c.Advance(10);
    c.h.Take();
  }
  EXPECT_EQ(engine.TimerValue(), 250u);
  ASSERT_EQ(engine.MailboxesInUse(3, true), 1);

  engine.Reset();
  const std::size_t atReset = engine.BusLog().size();
  EXPECT_EQ(engine.TimerValue(), 0u);
  EXPECT_EQ(engine.MailboxesInUse(3, false), 0);
  EXPECT_EQ(engine.MailboxesInUse(3, true), 0);
  EXPECT_FALSE(engine.DataLinkState(3).initialised);

  Frames sent;
  for (int i = 0; i < 30; ++i) {
    c.Advance(10);
    for (auto& f : c.h.Take()) sent.push_back(f);
  }
  EXPECT_EQ(sent, Frames{}) << "no data, no completion, no link event";
  const auto log = engine.BusLog();
  EXPECT_EQ(FromSender(log, atReset, true), 0) << "the broadcast ended with the reset";
  EXPECT_EQ(FromSender(log, atReset, false), 3) << "the vehicle went on";
  EXPECT_EQ(engine.TimerValue(), 300u);

  // The driver's next calls find a blank adapter that works as before.
  c.h.Command(0x01, linkUp);
  c.h.Command(0x42, passAll);
  EXPECT_EQ(c.h.Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  c.Advance(50);
  EXPECT_EQ(c.h.Take(), Frames{testing::AnswerOf(
                            0x04, "03 00 5E 01 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08")})
      << "stamped with the restarted timer (350)";
}

}  // namespace
}  // namespace qbx::sim
