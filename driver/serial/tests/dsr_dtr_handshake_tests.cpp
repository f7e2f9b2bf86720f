// The DSR/DTR turn taking step by step, with the test playing the adapter's
// end of the cable: the PC's send turn, the adapter's turn with the PC's reply
// byte, refusals, a PC frame waiting while the adapter announces one, long
// frames, a dead adapter and the hardware reset. Every case runs with the
// port's POLL flag off and on.
#include <gtest/gtest.h>

#include <future>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/transaction.h"
#include "qbx/serial/dsr_dtr_transport.h"
#include "serial_test_support.h"

namespace qbx::serial {
namespace {

using plat::CableEventKind;
using testing::AdapterFrame;
using testing::Bytes;
using testing::CapturedFrames;
using testing::PcFrame;
using testing::RecordOf;

constexpr int kCom = 5;

class DsrDtrHandshake : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(link_.Open(), driver::kSuccess);
    ASSERT_TRUE(end_.Next(CableEventKind::kConnected).has_value());
  }
  void TearDown() override { link_.Close(); }

  DsrDtrTransport& Transport() { return static_cast<DsrDtrTransport&>(link_.Transport()); }
  plat::VirtualSerialAdapterEnd& End() { return end_.End(); }

  // The adapter's whole turn for one of its frames: announce, wait for RTS,
  // send, drop DSR, take the PC's reply, drop CTS.
  std::uint8_t OfferFrame(const Bytes& frame) {
    End().SetDsr(true);
    EXPECT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
    End().SetCts(true);
    end_.Write(frame);
    End().SetDsr(false);
    const Bytes reply = end_.Read(1);
    End().SetCts(false);
    EXPECT_TRUE(end_.AwaitLine(CableEventKind::kRts, false)) << "RTS dropped after every turn";
    return reply.empty() ? 0 : reply[0];
  }

  // The adapter's side of one PC frame: CTS on request, the frame, reply.
  Bytes TakePcFrame(std::size_t size, std::uint8_t reply = 0xC0) {
    EXPECT_TRUE(end_.AwaitLine(CableEventKind::kDtr, true));
    End().SetCts(true);
    const Bytes got = end_.Read(size);
    EXPECT_TRUE(end_.AwaitLine(CableEventKind::kDtr, false)) << "DTR dropped after the frame";
    End().SetCts(false);
    end_.Write({reply});
    return got;
  }

  plat::ScaledClock clock_{testing::kScriptedEndClockFactor};
  plat::ScopedClock scoped_{clock_};
  testing::LibraryScope library_{Discipline::kDsrDtr};
  testing::ScriptedEnd end_{kCom};
  testing::DirectLink link_{Discipline::kDsrDtr, testing::ConfigFor(kCom, 5, GetParam())};
};

const Bytes kCommand = PcFrame(0x80, 0x12, {0x10, 0x27, 0, 0});
const Bytes kEvent = AdapterFrame(0x80, 0x13, {0x40, 0x42, 0x0F, 0});

TEST_P(DsrDtrHandshake, PcFrameGoesOutOnlyUnderCtsAndIsAnswered) {
  EXPECT_EQ(Transport().Send(RecordOf(kCommand)), driver::kSuccess);
  // The request: DTR on. Nothing is written before CTS.
  const auto request = end_.Next(CableEventKind::kDtr);
  ASSERT_TRUE(request && request->on);
  plat::Delay(60);
  EXPECT_EQ(End().BytesWaiting(), 0u);
  End().SetCts(true);
  EXPECT_EQ(end_.Read(kCommand.size()), kCommand);
  // DTR drops once the frame is written.
  const auto done = end_.Next(CableEventKind::kDtr);
  ASSERT_TRUE(done && !done->on);
  EXPECT_EQ(done->dataBefore, request->dataBefore + kCommand.size());
  End().SetCts(false);
  end_.Write({0xC0});
  EXPECT_TRUE(testing::Eventually([&] { return Transport().Counters().acceptedByAdapter == 1; }));
  EXPECT_EQ(end_.Count(CableEventKind::kRts), 0) << "the PC does not offer to read while it sends";
}

TEST_P(DsrDtrHandshake, AdapterFrameIsReadAcceptedAndDecodedAfterCtsDrops) {
  End().SetDsr(true);
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  End().SetCts(true);
  end_.Write(kEvent);
  End().SetDsr(false);
  EXPECT_EQ(end_.Read(1), Bytes{0xC0});
  // RTS went off before the reply was written.
  EXPECT_FALSE(End().PcLines().rts);
  plat::Delay(60);
  EXPECT_TRUE(CapturedFrames::Take().empty()) << "decoded only once CTS is off";
  End().SetCts(false);
  ASSERT_TRUE(CapturedFrames::Await(1));
  EXPECT_EQ(CapturedFrames::Take(), std::vector<Bytes>{kEvent});
}

TEST_P(DsrDtrHandshake, BadChecksumRefusedNextGoodFrameAccepted) {
  Bytes bad = kEvent;
  bad.back() ^= 0x01;
  EXPECT_EQ(OfferFrame(bad), 0xD0);
  EXPECT_EQ(OfferFrame(kEvent), 0xC0);
  ASSERT_TRUE(CapturedFrames::Await(1));
  EXPECT_EQ(CapturedFrames::Take(), std::vector<Bytes>{kEvent});
  EXPECT_EQ(Transport().Counters().refusalsSent, 1u);
}

// A header no frame can have: its bytes are drained, and the refusal comes
// only once the adapter dropped DSR.
TEST_P(DsrDtrHandshake, ImpossibleHeadersAreDrainedAndRefusedAfterDsr) {
  const Bytes headers[] = {{0x55, 0x04, 0x00}, {0x80, 0x02, 0x08}, {0x80, 0x02, 0x00}};
  for (const Bytes& header : headers) {
    Bytes frame = header;
    frame.insert(frame.end(), 25, 0xEE);
    End().SetDsr(true);
    ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
    End().SetCts(true);
    end_.Write(frame);
    EXPECT_TRUE(end_.Read(1, 400).empty()) << "no answer while DSR is on";
    End().SetDsr(false);
    EXPECT_EQ(end_.Read(1), Bytes{0xD0});
    End().SetCts(false);
    EXPECT_TRUE(end_.AwaitLine(CableEventKind::kRts, false)) << "RTS dropped after a refusal";
  }
  EXPECT_EQ(OfferFrame(kEvent), 0xC0);
  ASSERT_TRUE(CapturedFrames::Await(1));
  EXPECT_EQ(CapturedFrames::Take(), std::vector<Bytes>{kEvent});
}

TEST_P(DsrDtrHandshake, PcFrameWaitingGoesBeforeTheAdaptersAnnouncedOne) {
  EXPECT_EQ(Transport().Send(RecordOf(kCommand)), driver::kSuccess);
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kDtr, true));
  End().SetDsr(true);
  plat::Delay(100);
  EXPECT_EQ(end_.Count(CableEventKind::kRts), 0) << "no receive turn while a PC frame waits";
  EXPECT_EQ(TakePcFrame(kCommand.size()), kCommand);
  // The adapter's frame follows in a later cycle.
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  End().SetCts(true);
  end_.Write(kEvent);
  End().SetDsr(false);
  EXPECT_EQ(end_.Read(1), Bytes{0xC0});
  End().SetCts(false);
  ASSERT_TRUE(CapturedFrames::Await(1));
  EXPECT_EQ(Transport().Counters().acceptedByAdapter, 1u);
}

// A long frame: Send waits a tenth of a millisecond per byte for the answer;
// a short one does not wait at all.
TEST_P(DsrDtrHandshake, LongFramesWaitForTheirAnswer) {
  Bytes shortFrame = PcFrame(0x80, 0x0A, Bytes(95, 0x01));  // 100 bytes
  ASSERT_EQ(shortFrame.size(), 100u);
  plat::Millis start = plat::Now();
  EXPECT_EQ(Transport().Send(RecordOf(shortFrame)), driver::kSuccess);
  EXPECT_LT(plat::Now() - start, 100);
  EXPECT_EQ(TakePcFrame(shortFrame.size()), shortFrame);

  // Nobody serves the long one: Send gives up waiting after 415 ms.
  Bytes longFrame = PcFrame(0x80, 0x0A, Bytes(4145, 0x02));
  ASSERT_EQ(longFrame.size(), 4150u);
  // The short frame's turn ends with the adapter's answer read; until then
  // the turn holds the line the long frame's send waits for.
  ASSERT_TRUE(testing::Eventually([&] { return Transport().Counters().acceptedByAdapter == 1; }));
  start = plat::Now();
  EXPECT_EQ(Transport().Send(RecordOf(longFrame)), driver::kSuccess);
  EXPECT_GE(plat::Now() - start, 415);
  EXPECT_LT(plat::Now() - start, 2000);
}

// The adapter misses a request: the next frame withdraws the one it never took
// and asks again with a DTR pulse of its own. A sender still waiting for a
// withdrawn long frame answers 1.
TEST_P(DsrDtrHandshake, NextFrameWithdrawsAnUntakenOneAndAsksAgain) {
  const Bytes missed = PcFrame(0x80, 0x20);
  ASSERT_EQ(Transport().Send(RecordOf(missed)), driver::kSuccess);
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kDtr, true));
  // No CTS: the request goes unanswered.
  plat::Millis start = plat::Now();
  EXPECT_EQ(Transport().Send(RecordOf(kCommand)), driver::kSuccess);
  EXPECT_GE(plat::Now() - start, 250) << "the frame before had its time";
  EXPECT_LT(plat::Now() - start, 2000);
  EXPECT_EQ(Transport().Counters().framesWithdrawn, 1u);
  // The first request's own "on" may still be on its way when AwaitLine saw
  // the line up; two "on" changes cannot follow each other, so skip to "off".
  auto off = end_.Next(CableEventKind::kDtr);
  while (off && off->on) off = end_.Next(CableEventKind::kDtr);
  ASSERT_TRUE(off && !off->on);
  const auto on = end_.Next(CableEventKind::kDtr);
  ASSERT_TRUE(on && on->on) << "a fresh request";
  EXPECT_EQ(TakePcFrame(kCommand.size()), kCommand) << "the new frame, not the withdrawn one";
  EXPECT_TRUE(testing::Eventually([&] { return Transport().Counters().acceptedByAdapter == 1; }));

  // A long frame's sender waits for its answer; a later frame withdraws it.
  const Bytes longFrame = PcFrame(0x80, 0x0A, Bytes(4145, 0x02));
  auto waiting =
      std::async(std::launch::async, [&] { return Transport().Send(RecordOf(longFrame)); });
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kDtr, true));
  start = plat::Now();
  EXPECT_EQ(Transport().Send(RecordOf(kCommand)), driver::kSuccess);
  EXPECT_EQ(waiting.get(), driver::kNoAnswer);
  EXPECT_LT(plat::Now() - start, 2000);
  EXPECT_EQ(Transport().Counters().framesWithdrawn, 2u);
  EXPECT_EQ(TakePcFrame(kCommand.size()), kCommand);
}

// A dead adapter: CTS never comes, or DSR stays up after a refusal. Every wait
// ends after the attempts the protocol allows, the hardware reset still gets
// the line within its own wait, and the close is prompt.
TEST_P(DsrDtrHandshake, DeadAdapterWaitsAreBounded) {
  driver::LinkState& state = link_.State();
  const driver::FrameRecord command = RecordOf(kCommand);
  plat::Millis start = plat::Now();
  EXPECT_EQ(driver::SendAdapterCommand(state, &state.Ack(driver::FlagPair::kLoadTimer), command),
            driver::kNoAnswer);
  EXPECT_GE(plat::Now() - start, 3 * 333);
  EXPECT_LT(plat::Now() - start, 3 * 333 + 1000);
  EXPECT_EQ(Transport().Counters().framesWithdrawn, 2u) << "each retry withdrew the one before";
  EXPECT_EQ(Transport().HardwareReset(1), driver::kSuccess);
  EXPECT_EQ(Transport().Counters().framesWithdrawn, 3u) << "the reset withdrew the last attempt";

  // DSR stuck on after a refused frame.
  End().SetDsr(true);
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  End().SetCts(true);
  end_.Write({0x55, 0x01, 0x02});
  ASSERT_TRUE(testing::Eventually([&] { return Transport().Counters().lineWaitsTimedOut >= 1; }));
  EXPECT_TRUE(end_.Read(1, 100).empty()) << "no refusal while DSR stays on";
  // Right after a turn that brought nothing the line is free for a while.
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, false));
  // The reset answers 1 when it cannot have the line within its 250 ms.
  start = plat::Now();
  EXPECT_EQ(Transport().HardwareReset(1), driver::kSuccess);
  EXPECT_LT(plat::Now() - start, 250 + 1705 + 500);
  start = plat::Now();
  link_.Close();
  EXPECT_LT(plat::Now() - start, 1000 + 1000);
}

// The adapter announces a frame it never sends (restarting, or at another
// rate): the PC's receive turns bring nothing, and a reset or a frame that
// wants the line meanwhile gets it, not a time-out.
TEST_P(DsrDtrHandshake, FruitlessTurnsLetAResetAndASenderIn) {
  End().SetDsr(true);
  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  EXPECT_EQ(Transport().HardwareReset(1), driver::kSuccess);
  const auto breakOn = end_.Next(CableEventKind::kBreak);
  EXPECT_TRUE(breakOn && breakOn->on);

  ASSERT_TRUE(end_.AwaitLine(CableEventKind::kRts, true));
  EXPECT_EQ(Transport().Send(RecordOf(kCommand)), driver::kSuccess);
  End().SetDsr(false);
  EXPECT_EQ(TakePcFrame(kCommand.size()), kCommand);
}

struct ResetCase {
  std::uint8_t mode;
  bool dtrDuringBreak;
};

class DsrDtrHardwareReset : public DsrDtrHandshake {};

TEST_P(DsrDtrHardwareReset, LineTraceOfEachMode) {
  int dtrEvents = 0;
  for (const ResetCase c : {ResetCase{0, true}, ResetCase{1, false}, ResetCase{7, false}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const plat::Millis start = plat::Now();
    auto reset = std::async(std::launch::async, [&] { return Transport().HardwareReset(c.mode); });
    if (c.dtrDuringBreak) {
      const auto dtrOn = end_.Next(CableEventKind::kDtr);
      ASSERT_TRUE(dtrOn && dtrOn->on);
    }
    const auto breakOn = end_.Next(CableEventKind::kBreak);
    ASSERT_TRUE(breakOn && breakOn->on);
    EXPECT_EQ(breakOn->lines.dtr, c.dtrDuringBreak);
    const auto breakOff = end_.Next(CableEventKind::kBreak);
    ASSERT_TRUE(breakOff && !breakOff->on);
    if (c.dtrDuringBreak) {
      const auto dtrOff = end_.Next(CableEventKind::kDtr);
      ASSERT_TRUE(dtrOff && !dtrOff->on);
      // Stamped where the changes arrive, so only roughly the 200 ms.
      EXPECT_GE(dtrOff->at - breakOff->at, 150);
    }
    EXPECT_EQ(reset.get(), driver::kSuccess);
    // Break, pause and settling, measured by the caller.
    EXPECT_GE(plat::Now() - start, 5 + 200 + 1500);
    EXPECT_FALSE(End().PcLines().dtr);
    EXPECT_EQ(end_.Count(CableEventKind::kDtr), dtrEvents += c.dtrDuringBreak ? 2 : 0);
  }
}

// ResetQBX of this library: 4 and 5 are commands, every other mode resets the
// adapter through the lines.
TEST_P(DsrDtrHardwareReset, ResetQbxModes) {
  driver::LinkState& state = link_.State();
  auto reset4 = std::async(std::launch::async, [&] { return Transport().ResetAdapter(state, 4); });
  EXPECT_EQ(TakePcFrame(5), PcFrame(0x80, 0x64));
  // No acknowledgement frame follows: the command ends by its time-out.
  EXPECT_EQ(reset4.get(), driver::kNoAnswer);
  const plat::Millis start = plat::Now();
  EXPECT_EQ(Transport().ResetAdapter(state, 9), driver::kSuccess);
  EXPECT_GE(plat::Now() - start, 1705 + 50);
  EXPECT_TRUE(end_.Next(CableEventKind::kBreak).has_value());
}

std::string PollName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Poll" : "Events";
}

INSTANTIATE_TEST_SUITE_P(Ports, DsrDtrHandshake, ::testing::Bool(), PollName);
INSTANTIATE_TEST_SUITE_P(Ports, DsrDtrHardwareReset, ::testing::Values(false), PollName);

}  // namespace
}  // namespace qbx::serial
