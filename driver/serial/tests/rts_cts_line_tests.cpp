// The RTS/CTS transport with the test playing the adapter's end of the cable:
// the reader on streams with garbage and split frames, the writer's slot under
// CTS flow control, the resets and the baud change byte by byte, and the open
// with a modem. Also: which COM port a port byte opens, for both transports.
#include <gtest/gtest.h>

#include <future>

#include "qbx/driver/adapter_frame.h"
#include "qbx/serial/rts_cts_transport.h"
#include "serial_test_support.h"

namespace qbx::serial {
namespace {

using plat::CableEventKind;
using testing::AdapterFrame;
using testing::Bytes;
using testing::CapturedFrames;
using testing::PcFrame;
using testing::RecordOf;

constexpr int kCom = 4;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class RtsCtsLine : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    End().SetLines(true, true);
    ASSERT_EQ(link_.Open(), driver::kSuccess);
    ASSERT_TRUE(end_.Next(CableEventKind::kConnected).has_value());
  }
  void TearDown() override { link_.Close(); }
  plat::VirtualSerialAdapterEnd& End() { return end_.End(); }
  // Sets CTS and waits until the PC's port sees it.
  void SetCts(bool on) {
    End().SetCts(on);
    ASSERT_TRUE(testing::Eventually([&] {
      plat::ModemLines lines;
      return Transport().ModemLinesNow(lines) && lines.cts == on;
    }));
  }
  RtsCtsTransport& Transport() { return static_cast<RtsCtsTransport&>(link_.Transport()); }

  plat::ScaledClock clock_{testing::kClockFactor};
  plat::ScopedClock scoped_{clock_};
  testing::LibraryScope library_{Discipline::kRtsCts};
  testing::ScriptedEnd end_{kCom};
  testing::DirectLink link_{Discipline::kRtsCts, testing::ConfigFor(kCom, 5, GetParam())};
};

const Bytes kAck = AdapterFrame(0xC0, 0x20, {0});
const Bytes kEvent = AdapterFrame(0x80, 0x13, {0x40, 0x42, 0x0F, 0});
const Bytes kData = AdapterFrame(0x80, 0x04, {7, 3, 2, 0, 0xAA, 0xBB});

// Garbage, a bad checksum and a frame split with a pause inside its header:
// only good frames reach the decoder, in order. With POLL or without.
TEST_P(RtsCtsLine, ReaderKeepsTheGoodFramesOfAStream) {
  Bytes badSum = kEvent;
  badSum.back() ^= 0x40;
  end_.Write(Join({Bytes(30, 0x11), kAck}));
  end_.Write(Join({badSum, kData}));
  end_.Write({0x11, 0x80, 0x22, 0x05});
  end_.Write(Join({kEvent, kAck, kData}));  // back to back
  ASSERT_TRUE(CapturedFrames::Await(5));
  // A header whose last byte comes late.
  end_.Write(Bytes(kEvent.begin(), kEvent.begin() + 2));
  plat::Delay(40);
  end_.Write(Bytes(kEvent.begin() + 2, kEvent.end()));
  ASSERT_TRUE(CapturedFrames::Await(6));
  EXPECT_EQ(CapturedFrames::Take(), (std::vector<Bytes>{kAck, kData, kEvent, kAck, kData, kEvent}));
  EXPECT_GE(Transport().Counters().framesDropped, 2u);
}

// The writer's slot: a frame waiting for CTS is never replaced; the next Send
// answers 1 after 333 ms, and goes through once the first is on the line.
TEST_P(RtsCtsLine, SendWaitsForTheWritersSlotAndKeepsTheOrder) {
  SetCts(false);
  const Bytes first = PcFrame(0x80, 0x0A, Bytes(4000, 0x31));
  const Bytes second = PcFrame(0x80, 0x12, {1, 2, 3, 4});
  EXPECT_EQ(Transport().Send(RecordOf(first)), driver::kSuccess);
  const plat::Millis start = plat::Now();
  EXPECT_EQ(Transport().Send(RecordOf(second)), driver::kNoAnswer);
  EXPECT_GE(plat::Now() - start, 333);
  End().SetCts(true);
  EXPECT_EQ(end_.Read(first.size()), first);
  // Two quick sends: both go, in order.
  EXPECT_EQ(Transport().Send(RecordOf(second)), driver::kSuccess);
  EXPECT_EQ(Transport().Send(RecordOf(kAck)), driver::kSuccess);
  EXPECT_EQ(end_.Read(second.size() + kAck.size()), Join({second, kAck}));
  EXPECT_EQ(Transport().Counters().partialWrites, 0u);
}

// A close while the writer is held by CTS does not wait for its time-out.
TEST_P(RtsCtsLine, CloseWhileTheWriterIsHeldByCts) {
  SetCts(false);
  EXPECT_EQ(Transport().Send(RecordOf(PcFrame(0x80, 0x0A, Bytes(4000, 0x31)))), driver::kSuccess);
  plat::Delay(50);
  const testing::Stopwatch watch;
  link_.Close();
  EXPECT_LT(watch.Ms(), 2000);
  EXPECT_EQ(Transport().Send(RecordOf(kAck)), driver::kNoAnswer);
}

// ResetQBX 0 goes out without a wait and then watches CTS up to 20 x 50 ms;
// mode 1 goes out at once; other modes send nothing.
TEST_P(RtsCtsLine, ResetModesOnTheLine) {
  driver::LinkState& state = link_.State();
  plat::Millis start = plat::Now();
  EXPECT_EQ(Transport().ResetAdapter(state, 0), driver::kSuccess);
  EXPECT_GE(plat::Now() - start, 950) << "CTS stayed on: the whole second";
  EXPECT_EQ(end_.Read(5), (Bytes{0xC0, 0x02, 0x00, 0x60, 0xDE}));

  auto early = std::async(std::launch::async, [&] { return Transport().ResetAdapter(state, 0); });
  EXPECT_EQ(end_.Read(5), (Bytes{0xC0, 0x02, 0x00, 0x60, 0xDE}));
  start = plat::Now();
  End().SetCts(false);
  EXPECT_EQ(early.get(), driver::kSuccess);
  EXPECT_LT(plat::Now() - start, 500) << "ends once CTS drops";
  End().SetCts(true);

  EXPECT_EQ(Transport().ResetAdapter(state, 1), driver::kSuccess);
  EXPECT_EQ(end_.Read(5), (Bytes{0x80, 0x02, 0x00, 0x61, 0x1D}));
  EXPECT_EQ(Transport().ResetAdapter(state, 3), driver::kBadResetMode);
  EXPECT_TRUE(end_.Read(1, 100).empty());
}

// SetBaudRate byte by byte: 0x21 acknowledged at the old rate, the PC moves,
// and an adapter that is silent at the new rate is reset with 80 02 00 61 1D.
TEST_P(RtsCtsLine, BaudChangeUnansweredEndsInAReset) {
  const std::uint16_t handle = link_.Register();
  link_.State().decodeHook.store(nullptr);
  const std::uint8_t rates[2] = {7, 5};
  auto change = std::async(std::launch::async, [&] { return SetBaudRate(handle, rates); });
  EXPECT_EQ(end_.Read(6), (Bytes{0x80, 0x03, 0x00, 0x21, 0x01, 0x5B}));
  end_.Write(AdapterFrame(0xC0, 0x21, {0}));
  auto moved = end_.Next(CableEventKind::kBaud);
  while (moved && moved->baud != 460800u) moved = end_.Next(CableEventKind::kBaud);
  ASSERT_TRUE(moved.has_value()) << "the PC moves to 460800";
  // Two version queries (1000 ms each), unanswered, then the reset.
  EXPECT_EQ(end_.Read(15),
            Join({PcFrame(0x80, 0x20), PcFrame(0x80, 0x20), Bytes{0x80, 0x02, 0x00, 0x61, 0x1D}}));
  EXPECT_EQ(change.get(), driver::kBaudChangeUnanswered);
}

INSTANTIATE_TEST_SUITE_P(Ports, RtsCtsLine, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Poll" : "Events"; });

// "ModemPP" in the modem text: DTR drops for half a second once the threads run.
TEST(RtsCtsModem, OpenPulsesDtr) {
  plat::ScaledClock clock(testing::kClockFactor);
  plat::ScopedClock scoped(clock);
  testing::LibraryScope library(Discipline::kRtsCts);
  testing::ScriptedEnd end(kCom);
  end.End().SetLines(true, true);
  testing::DirectLink link(Discipline::kRtsCts, testing::ConfigFor(kCom, 5, false, "ModemPP"));
  ASSERT_EQ(link.Open(), driver::kSuccess);
  EXPECT_TRUE(link.Transport().ViaModem());
  // DTR came up with the port's settings; then the pulse.
  auto off = end.Next(CableEventKind::kDtr);
  while (off && off->on) off = end.Next(CableEventKind::kDtr);
  ASSERT_TRUE(off.has_value());
  const auto on = end.Next(CableEventKind::kDtr);
  ASSERT_TRUE(on && on->on);
  // The times are taken as the adapter end receives each change, so delivery
  // jitter can shorten the pulse as measured; the driver holds it for 500 ms.
  EXPECT_GE(on->at - off->at, 450);
  link.Close();
}

// One COM rule in both transports: the port opened and the number given to
// the firmware updater.
class SerialPortNaming : public ::testing::TestWithParam<Discipline> {};

TEST_P(SerialPortNaming, PortByteOpensItsComPort) {
  plat::ScaledClock clock(testing::kClockFactor);
  plat::ScopedClock scoped(clock);
  testing::LibraryScope library(GetParam());
  const std::pair<std::uint8_t, int> table[] = {{0, 1}, {2, 3}, {8, 9}, {10, 10}, {12, 12}};
  for (const auto& [portByte, com] : table) {
    SCOPED_TRACE(com);
    testing::ScriptedEnd end(com);
    driver::TransportConfig config = testing::ConfigFor(com);
    config.serial.port = portByte;
    testing::DirectLink link(GetParam(), config);
    ASSERT_EQ(link.Open(), driver::kSuccess);
    EXPECT_TRUE(end.End().WaitConnected(5000));
    EXPECT_EQ(link.Transport().PortNumber(), com);
    link.Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Disciplines, SerialPortNaming,
                         ::testing::Values(Discipline::kRtsCts, Discipline::kDsrDtr),
                         [](const auto& info) {
                           return info.param == Discipline::kRtsCts ? "RtsCts" : "DsrDtr";
                         });

}  // namespace
}  // namespace qbx::serial
