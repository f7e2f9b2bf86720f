// The exported C functions of the data-link, mailbox and service families reach
// the core with their arguments in place: each one answers 33 for a handle that
// names no link, and does its work on a live one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "qbx/driver/driver_export_decls.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::SimLink;

// Runs the exports with handles that name no link and expects the same answer from each. The other
// arguments are mostly zeroed records that would fail later checks: a FrameRecord with count 0
// would give kBadLength and a record outside the tables kNotMailBoxRecord. Getting kBadHandle
// therefore shows that the handle was tested first.
TEST(DriverCExports, EveryFamilyChecksTheHandleFirst) {
  std::uint8_t bytes[16] = {};
  std::uint32_t value = 0;
  char text[160] = {};
  DataLinkRecord dataLink{};
  MailBoxBlock block{};
  MailBoxRecord record{};
  TimerRecord timer{};
  DisplayInitRecord display{};
  DisplayWriteRecord write{};
  FrameRecord frame{};
  TransportProtocolRecord transport{};
  FInitRecord finit{};
  // Each lambda fixes all arguments but the handle, which gives exports of different signatures
  // one common type to loop over. A new export joins the test by adding a line here.
  const std::function<std::int32_t(std::uint16_t)> calls[] = {
      [&](auto h) { return ::InitDataLink(h, &dataLink); },
      [&](auto h) { return ::StoreDataLink(h, 3); },
      [&](auto h) { return ::RestoreDataLink(h, 3); },
      [&](auto h) { return ::DisableDataLink(h, 3); },
      [&](auto h) { return ::ReadDataLink(h, 3, bytes); },
      [&](auto h) { return ::ConfigureProtocol(h, 1, bytes); },
      [&](auto h) { return ::ConfigureTransportProtocol(h, &transport); },
      [&](auto h) { return ::FInit(h, &finit); },
      [&](auto h) { return ::LoadMailBox(h, &block); },
      [&](auto h) { return ::UnloadMailBox(h, &record); },
      [&](auto h) { return ::TransmitMailBox(h, &record); },
      [&](auto h) { return ::TransmitMailBoxAsync(h, &record); },
      [&](auto h) { return ::UpdateTransmitMailBox(h, &record, 1); },
      [&](auto h) { return ::UpdateTransmitMailBoxAsync(h, &record, 1); },
      [&](auto h) { return ::UpdateTransMailBoxData(h, &record); },
      [&](auto h) { return ::UpdateTransMailBoxDataAsync(h, &record); },
      [&](auto h) { return ::UpdateReceiveMailBox(h, &record, 1); },
      [&](auto h) { return ::UpdateReceiveMailBoxAsync(h, &record, 1); },
      [&](auto h) { return ::ReceiveMailBox(h, &record); },
      [&](auto h) { return ::LoadTimer(h, 1); },
      [&](auto h) { return ::EnableTimerInterrupt(h, &timer); },
      [&](auto h) { return ::SuspendTimerInterrupt(h); },
      [&](auto h) { return ::PauseTimer(h); },
      [&](auto h) { return ::ResumeTimer(h); },
      [&](auto h) { return ::RequestTimerValue(h, &value); },
      [&](auto h) { return ::LoadQBXBuffer(h, bytes, 1, 0); },
      [&](auto h) { return ::ReadQBXBuffer(h, bytes, 1, 0); },
      [&](auto h) { return ::ReadQBXChecksum(h, &value); },
      [&](auto h) { return ::ReadVoltage(h, 1, bytes, bytes + 1); },
      [&](auto h) { return ::GetSerialNumber(h, bytes); },
      [&](auto h) { return ::GetWirelessInfo(h, text); },
      [&](auto h) { return ::InitDisplay(h, &display); },
      [&](auto h) { return ::WriteDisplay(h, &write); },
      [&](auto h) { return ::GoToLoader(h); },
      [&](auto h) { return ::SendBuffer(h, &frame); },
  };
  // One link is live during the loop, so the refusals come from looking up the handle and not from
  // an empty driver.
  SimLink link;
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](0), kBadHandle) << "export " << i;
    // The neighbour of the live handle catches a lookup that accepts any nonzero value. The cast
    // brings the sum back to 16 bits, and the index in the message identifies the export that
    // failed.
    EXPECT_EQ(calls[i](static_cast<std::uint16_t>(link.handle + 1)), kBadHandle) << "export " << i;
  }
  // A refused call must not reach the adapter, so the simulator may have seen no command at all.
  EXPECT_TRUE(link.Received().empty());
}

// Uses differing values for neighbouring arguments, so that two swapped ones would change the
// bytes the simulator records. The order is fixed: the data link must be up before the mailbox
// loads, and the load fills in block.record for the transmit.
TEST(DriverCExports, ArgumentsArriveInPlace) {
  SimLink link;
  DataLinkRecord init{};
  init.linkType = 7;
  ASSERT_EQ(::InitDataLink(link.handle, &init), kSuccess);
  static std::uint8_t data[2] = {0xAB, 0xCD};
  MailBoxBlock block{};
  block.linkType = 7;
  block.transmit = 1;
  block.kind = 1;
  block.identifierWidth = 11;
  block.identifier = 0x7DF;
  block.length = 2;
  block.buffer = data;
  ASSERT_EQ(::LoadMailBox(link.handle, &block), kSuccess);
  ASSERT_EQ(::TransmitMailBox(link.handle, block.record), kSuccess);
  static std::uint8_t bytes[3] = {1, 2, 3};
  // Length 3 and offset 0x10 share a type, so the compiler would not notice an exchange; the bytes
  // expected under 0x0A would.
  ASSERT_EQ(::LoadQBXBuffer(link.handle, bytes, 3, 0x10), kSuccess);
  std::uint8_t back[3] = {};
  ASSERT_EQ(::ReadQBXBuffer(link.handle, back, 3, 0x10), kSuccess);
  // Reading the same range back checks the argument order of the read as well.
  EXPECT_EQ(Bytes(back, back + 3), (Bytes{1, 2, 3}));
  std::uint8_t v1 = 0, v2 = 0;
  ASSERT_EQ(::ReadVoltage(link.handle, 5, &v1, &v2), kSuccess);
  EXPECT_EQ(link.DataOf(0x33), (std::vector<Bytes>{{5}}));
  // The number comes from the record because the adapter assigns it during the load.
  EXPECT_EQ(link.DataOf(0x49), (std::vector<Bytes>{{7, block.record->number, 0x40}}));
  EXPECT_EQ(link.DataOf(0x0A), (std::vector<Bytes>{{0x10, 0, 3, 0, 1, 2, 3}}));
  const auto bus = link.Engine().BusLog();
  // Exactly one message for the load and the transmit together, with the identifier in its plain
  // form rather than shifted for the wire.
  ASSERT_EQ(bus.size(), 1u);
  EXPECT_EQ(bus[0].id, 0x7DFu);
}

}  // namespace
}  // namespace qbx::driver
