// The transmission planner: how each message of each protocol and interface
// level reaches the adapter, decided without one.
#include <gtest/gtest.h>

#include <vector>

#include "driver_callbacks.h"
#include "rp1210_test_support.h"
#include "transmit_plan.h"

namespace qbx::rp1210 {
namespace {

using testing::Bytes;
using testing::J1939;
using testing::Value;

// How each message reaches the adapter, decided without one.
TEST(TransmitPlan, MailboxesOfEachProtocolAndLevel) {
  driver::MailBoxRecord standing{};
  driver::MailBoxRecord standard{};
  auto target = [&](ProtocolKind kind, std::uint8_t linkCode, int level) {
    TransmitTarget t;
    t.kind = kind;
    t.linkCode = linkCode;
    t.interfaceLevel = level;
    t.standingTransmit = &standing;
    t.standingStandard = &standard;
    return t;
  };
  using Way = TransmitPlan::Way;
  struct Case {
    const char* what;
    TransmitTarget target;
    Bytes message;
    bool followed;
    Way way;
    std::uint8_t linkType;
    std::uint8_t kind;
    std::uint8_t width;
    std::uint32_t identifier;
    std::uint8_t extraByte;
    std::uint8_t transport;
    std::uint16_t offset;
    std::size_t dataFrom;
    bool awaits;
    bool retries;
  };
  const ProtocolKind j1939 = ProtocolKind::kJ1939;
  const Case cases[] = {
      {"J1939 single frame, nobody follows", target(j1939, 3, 5), J1939(0xFEF1, 6, 0x25, 0, 8),
       false, Way::kOneShotLoad, 3, 1, 29, (6u << 26) | (0xFEu << 16) | (0xF1u << 8) | 0x25u, 0, 0,
       0, 6, false, true},
      {"J1939 single frame, followed", target(j1939, 3, 6), J1939(0xFEF1, 6, 0x25, 0, 0), true,
       Way::kOneShotLoad, 3, 1, 29, (6u << 26) | (0xFEu << 16) | (0xF1u << 8) | 0x25u, 0, 0, 0, 6,
       true, true},
      // PDU1 with a PS byte given: the destination replaces it; priority and
      // data page bits are masked.
      {"J1939 PDU1 identifier", target(j1939, 3, 5), J1939(0xFFEA12, 0xFF, 0x25, 0x17, 1), true,
       Way::kOneShotLoad, 3, 1, 29, (7u << 26) | (3u << 24) | (0xEAu << 16) | (0x17u << 8) | 0x25u,
       0x17, 0, 0, 6, true, true},
      {"J1939 broadcast transport", target(j1939, 3, 5), J1939(0xFECA, 0x86, 0x25, 0xFF, 1785),
       false, Way::kOneShotLoad, 3, 2, 29, (6u << 26) | (0xFEu << 16) | (0xCAu << 8) | 0x25u, 0xFF,
       1, 4589, 6, true, true},
      {"J1939 connection-mode transport", target(j1939, 3, 5),
       J1939(0xEF00, 0x06, 0x25, 0x17, 1785), false, Way::kOneShotLoad, 3, 4, 29,
       (6u << 26) | (0xEFu << 16) | (0x17u << 8) | 0x25u, 0x17, 1, 4589, 6, true, true},
      {"J1939 channel 2 transport", target(ProtocolKind::kJ1939Channel2, 7, 5),
       J1939(0xFECA, 0x86, 0x25, 0xFF, 9), false, Way::kOneShotLoad, 7, 2, 29,
       (6u << 26) | (0xFEu << 16) | (0xCAu << 8) | 0x25u, 0xFF, 1, 10959, 6, true, true},
      {"J1939 channel 3 transport", target(ProtocolKind::kJ1939Channel3, 14, 5),
       J1939(0xFECA, 0x86, 0x25, 0xFF, 9), false, Way::kOneShotLoad, 14, 2, 29,
       (6u << 26) | (0xFEu << 16) | (0xCAu << 8) | 0x25u, 0xFF, 1, 16317, 6, true, true},
      {"J1939 channel 4 transport", target(ProtocolKind::kJ1939Channel4, 15, 5),
       J1939(0xFECA, 0x86, 0x25, 0xFF, 9), false, Way::kOneShotLoad, 15, 2, 29,
       (6u << 26) | (0xFEu << 16) | (0xCAu << 8) | 0x25u, 0xFF, 1, 21675, 6, true, true},
      {"J1939 transport below level 5", target(j1939, 3, 4), J1939(0xEF00, 0x06, 0x25, 0x17, 9),
       false, Way::kOneShotLoad, 3, 4, 29, (6u << 26) | (0xEFu << 16) | (0x17u << 8) | 0x25u, 0x17,
       1, 1785, 6, true, false},
      {"J1939 channel 2 below level 5", target(ProtocolKind::kJ1939Channel2, 3, 4),
       J1939(0xFECA, 0x86, 0x25, 0xFF, 9), false, Way::kNone, 0, 0, 0, 0, 0, 0, 0, 0, true, false},
      {"J1708, data in the frame", target(ProtocolKind::kJ1708, 1, 5), Bytes(3 + 19, 7), false,
       Way::kOneShotLoad, 1, 0, 0, 0, 0, 0, kJ1708OneShotOffset, 3, true, false},
      {"J1708, data in the adapter buffer", target(ProtocolKind::kJ1708, 1, 5), Bytes(3 + 20, 7),
       false, Way::kOneShotLoad, 1, 0, 0, 0, 0, 1, kJ1708OneShotOffset, 3, true, false},
      {"CAN extended",
       target(ProtocolKind::kCan, 3, 5),
       {1, 0xF8, 0xFE, 0xF1, 0x00, 1},
       false,
       Way::kOneShotLoad,
       3,
       1,
       29,
       0x18FEF100,
       0,
       0,
       0,
       5,
       false,
       true},
      {"CAN standard",
       target(ProtocolKind::kCan, 3, 5),
       {0, 0xF1, 0x23, 1, 2},
       true,
       Way::kOneShotLoad,
       3,
       1,
       11,
       0x123,
       0,
       0,
       0,
       3,
       true,
       true},
      {"CAN channel 2 below level 5",
       target(ProtocolKind::kCanChannel2, 7, 4),
       {0, 1, 0x23},
       false,
       Way::kNone,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       true,
       false},
      {"J1850",
       target(ProtocolKind::kJ1850, 2, 5),
       {3, 0, 0, 0x68, 0x6A, 0xF1, 1, 2},
       false,
       Way::kOneShotLoad,
       2,
       0,
       24,
       0x686AF1,
       0,
       1,
       kJ1850OneShotOffset,
       6,
       false,
       true},
      {"J1850 below level 5",
       target(ProtocolKind::kJ1850, 2, 4),
       {3, 0, 0, 0x68, 0x6A, 0xF1},
       false,
       Way::kNone,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes message = c.message;
    const TransmitPlan plan = PlanTransmission(c.target, message, c.followed);
    ASSERT_EQ(plan.way, c.way);
    EXPECT_EQ(plan.retriesWhenNoMailbox, c.retries);
    if (c.way == Way::kNone) continue;
    EXPECT_EQ(plan.awaitsCompletion, c.awaits);
    const driver::MailBoxBlock& b = plan.block;
    EXPECT_EQ(b.linkType, c.linkType);
    EXPECT_EQ(b.transmit, 1);
    EXPECT_EQ(b.kind, c.kind);
    EXPECT_EQ(b.identifierWidth, c.width);
    const std::uint32_t identifier = b.identifier;
    EXPECT_EQ(identifier, c.identifier);
    EXPECT_EQ(b.extraByte, c.extraByte);
    EXPECT_EQ(b.transportFlag, c.transport);
    const std::uint16_t offset = b.bufferOffset;
    if (c.transport != 0 || c.linkType == 1) {
      EXPECT_EQ(offset, c.offset);
    }
    EXPECT_EQ(Value(b.buffer), message.data() + c.dataFrom);
    const std::uint16_t length = b.length;
    EXPECT_EQ(length, message.size() - c.dataFrom);
    EXPECT_EQ(Value(b.dataCallback),
              c.awaits ? &Rp1210OnMailboxTransmitted : &Rp1210IgnoreMailboxEvent);
    if (c.linkType == 1) {
      EXPECT_EQ(Bytes(b.j1708Bytes, b.j1708Bytes + 3), Bytes(message.begin(), message.begin() + 3));
    }
  }
}

}  // namespace
}  // namespace qbx::rp1210
