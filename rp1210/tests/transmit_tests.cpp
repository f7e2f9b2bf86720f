// The transmit path against the fake selector: sends and their results, the
// queue with one message at the adapter per context, the mailboxes messages
// go out on, completions and data-link events, echoes, and what disconnects
// and releases do to messages still queued or waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "claim_state.h"
#include "client_table.h"
#include "device_context.h"
#include "lock_rank.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_path.h"
#include "rp1210_test_support.h"
#include "transmit_path.h"

namespace qbx::rp1210 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Eventually;
using testing::J1939;
using testing::kErrorString;
using testing::kLevel4;
using testing::kLevel5;
using testing::kMessageString;
using testing::Rp1210Test;
using testing::Send;
using testing::SendAsync;
using testing::Value;
using testing::Window;

constexpr std::uint8_t kJ1939LinkType = 3;
constexpr std::uint8_t kTransmitErrorCode = 6;  // a CAN link event naming a transmit mailbox

Bytes Tail(const Bytes& m, std::size_t from) {
  return Bytes(m.begin() + static_cast<std::ptrdiff_t>(from), m.end());
}

class TransmitTest : public Rp1210Test {
 protected:
  void SetUp() override {
    Rp1210Test::SetUp();
    Fake().SetVersionText(-1, kLevel5);
  }
  void TearDown() override { Rp1210Test::TearDown(); }
  static ClientRecord& ClientOf(short id) {
    ClientPin client(id);
    return *client;
  }
  std::vector<fake::Transmission> Sent(short id) {
    return Fake().Transmissions(ContextOf(id).adapter->handle);
  }
  std::size_t SentCount(short id) { return Sent(id).size(); }
  static std::size_t Pending(short id) { return ContextOf(id).transmit.Pending(); }
  // A data-link event naming the transmit mailbox a message went out on.
  void FailOnBus(short id, const fake::Transmission& t) {
    const std::uint8_t number = t.record->number;
    const std::uint8_t linkType = t.record->linkType;
    Fake().EmitLinkEvent(ContextOf(id).adapter->handle, linkType, kTransmitErrorCode, number);
  }
  // Every held completion, reported.
  void ReleaseAll() {
    while (Fake().ReleaseCompletion()) {
    }
    ASSERT_TRUE(Fake().AwaitIdle(5000));
  }
};

// The client may send long J1939 messages: it holds a protected address.
void HoldAddress(short id) {
  SetClaimStateForTest(id, {true, true});
}

// ---------------------------------------------------------------------------

TEST_F(TransmitTest, ArgumentsAreCheckedBeforeAnythingIsQueued) {
  Window window(0x7101);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  const Bytes frame = J1939(0xFEF1, 6, 0x25, 0, 8);
  const std::uint8_t sequenceBefore = SequenceCounter().load();
  struct Case {
    const char* what;
    short id;
    Bytes message;
    short notify;
    short block;
    short expected;
  } cases[] = {
      {"no such client", 0, frame, 0, 0, kErrInvalidClientId},
      {"client 17", 17, frame, 0, 0, kErrInvalidClientId},
      {"notify without a window", 2, frame, 1, 0, kErrWindowHandleRequired},
      {"notify and block", 1, frame, 1, 1, kErrBlockNotAllowed},
      {"shorter than the J1939 head", 1, Bytes(5, 0), 0, 0, kErrMessageTooLong},
      {"longer than 1791 bytes", 1, J1939(0xFEF1, 6, 0x25, 0, 1786), 0, 0, kErrMessageTooLong},
      {"more than 14 bytes without a protected address", 1, J1939(0xFEF1, 6, 0x25, 0, 9), 0, 0,
       kErrAddressNeverClaimed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.id, c.message, c.notify, c.block), c.expected) << c.what;
  }
  EXPECT_EQ(RP1210_SendMessage(1, nullptr, 8, 0, 0), kErrMessageTooLong);
  EXPECT_EQ(RP1210_SendMessage(1, reinterpret_cast<const char*>(frame.data()), -1, 0, 0),
            kErrMessageTooLong);
  ClientOf(2).hardwareFault = true;
  EXPECT_EQ(Send(2, frame), kErrHardwareNotResponding);
  EXPECT_EQ(SequenceCounter().load(), sequenceBefore) << "a refused send used a number";
  EXPECT_EQ(SentCount(1), 0u);
  EXPECT_EQ(Pending(1), 0u);
}

TEST_F(TransmitTest, SequenceNumbersWrapAndNotificationsCarryThem) {
  Window window(0x7102);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  const Bytes frame = J1939(0xFEF1, 6, 0x25, 0, 8);
  // 127 is never used: after 126 comes 1.
  SequenceCounter().store(124);
  for (short expected : {125, 126, 1, 2}) EXPECT_EQ(Send(1, frame, 1), expected);
  ASSERT_TRUE(Eventually([&] { return window.Of(kErrorString).size() == 4; }));
  // A message the adapter refuses is reported with its status in the high word.
  Fake().ForceResult("LoadMailBox", 5, 1);
  EXPECT_EQ(Send(1, frame, 1), 3);
  ASSERT_TRUE(Eventually([&] { return window.Of(kErrorString).size() == 5; }));
  const auto posts = window.Of(kErrorString);
  const std::intptr_t expected[] = {125, 126, 1, 2, 3 | (kErrHardwareNotResponding << 16)};
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(posts[i].wParam, static_cast<std::uintptr_t>(kErrTxMessageStatus));
    EXPECT_EQ(posts[i].lParam, expected[i]) << i;
  }
}

TEST_F(TransmitTest, SingleFramesNobodyFollowsEndWithTheirLoad) {
  Window window(0x7103);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  Fake().HoldCompletions(true);
  const Bytes first = J1939(0xFEF1, 6, 0x25, 0, 8);
  const Bytes second = J1939(0xEA00, 3, 0x25, 0x17, 3);
  EXPECT_EQ(Send(1, first), 0);
  EXPECT_EQ(Send(1, second), 0);
  // Both went although the adapter reported neither.
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 2 && Pending(1) == 0; }));
  EXPECT_EQ(Fake().HeldCompletions(), 2);

  const Bytes notified = J1939(0xFEF1, 6, 0x25, 0, 2);
  EXPECT_GT(Send(1, notified, 1), 0);
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 3; }));
  EXPECT_EQ(Pending(1), 1u) << "a followed message waits for its completion";
  const auto sent = Sent(1);
  EXPECT_EQ(Value(sent[0].block.dataCallback), &Rp1210IgnoreMailboxEvent);
  EXPECT_EQ(Value(sent[2].block.dataCallback), &Rp1210OnMailboxTransmitted);
  const std::uint32_t pdu1Id = sent[1].block.identifier;
  EXPECT_EQ(pdu1Id, (3u << 26) | (0xEAu << 16) | (0x17u << 8) | 0x25u);
  EXPECT_EQ(sent[1].block.extraByte, 0x17);
  EXPECT_EQ(sent[1].block.kind, 1);
  EXPECT_EQ(sent[1].data, Tail(second, 6));
  ReleaseAll();
  EXPECT_TRUE(Eventually([&] { return Pending(1) == 0; }));
}

TEST_F(TransmitTest, BlockingSendBehindABusyMessage) {
  Window window(0x7104);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  Fake().HoldCompletions(true);
  const Bytes frame = J1939(0xFEF1, 6, 0x25, 0, 8);

  // Accepted when the message before it completes: it returns then, before
  // its own transmission.
  ASSERT_GT(Send(1, frame, 1), 0);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; }));
  auto accepted = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 7));
  ASSERT_TRUE(Eventually([&] { return Pending(1) == 2; }));
  EXPECT_EQ(accepted.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(Fake().ReleaseCompletion());
  EXPECT_EQ(accepted.get(), 0);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1 && SentCount(1) == 2; }));
  EXPECT_EQ(Pending(1), 1u) << "its own completion is still to come";

  // Not accepted within 1000 ms: 142, and it never goes.
  const plat::Millis start = plat::Now();
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 6), 0, 1), kErrHardwareNotResponding);
  EXPECT_GE(plat::Now() - start, kAcceptWait);
  EXPECT_EQ(Pending(1), 1u);
  ReleaseAll();
  ASSERT_TRUE(Eventually([&] { return Pending(1) == 0; }));
  EXPECT_EQ(SentCount(1), 2u);
}

TEST_F(TransmitTest, EachBlockedSenderGetsItsOwnOutcome) {
  ASSERT_EQ(Connect("J1939"), 1);
  Fake().HoldCompletions(true);
  // The first waits for its own transmission, the second for its turn.
  auto first = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 8));
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 1; }));
  auto second = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 4));
  ASSERT_TRUE(Eventually([&] { return Pending(1) == 2; }));
  FailOnBus(1, Sent(1)[0]);
  EXPECT_EQ(first.get(), kErrMessageNotSent);
  EXPECT_EQ(second.get(), 0);
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 2; }));
  ReleaseAll();

  // A blocking send on an idle queue reports its own message, not the
  // client's message before it.
  Fake().HoldCompletions(false);
  Fake().ForceResult("LoadMailBox", 5, 1);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 0), 0);
  ASSERT_TRUE(Eventually([&] { return Pending(1) == 0; }));
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), 0);
  EXPECT_EQ(ClientOf(1).lastTransmitStatus, 0);
}

TEST_F(TransmitTest, LateAndForeignReportsTouchNothing) {
  Window window(0x7105);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  Fake().HoldCompletions(true);

  // A followed message whose completion never comes ends as not sent once
  // its bound passed, and the next one goes.
  const short sequence = Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 1);
  ASSERT_GT(sequence, 0);
  ASSERT_TRUE(Eventually([&] { return window.Of(kErrorString).size() == 1; }));
  EXPECT_EQ(window.Of(kErrorString)[0].lParam, sequence | (kErrHardwareNotResponding << 16));
  auto blocked = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 5));
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 2; }));
  // The first message's completion arrives late: the second is not it.
  ASSERT_TRUE(Fake().ReleaseCompletion());
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(Pending(1), 1u);
  FailOnBus(1, Sent(1)[1]);
  EXPECT_EQ(blocked.get(), kErrMessageNotSent);
  ReleaseAll();

  // A data-link event of a mailbox whose message is no longer followed
  // (a single frame done at its load) leaves the message in flight alone.
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 1)), 0);
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 3 && Pending(1) == 0; }));
  auto inFlight = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 2));
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 4; }));
  FailOnBus(1, Sent(1)[2]);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  EXPECT_EQ(inFlight.wait_for(20ms), std::future_status::timeout);
  ReleaseAll();
  EXPECT_EQ(inFlight.get(), 0);
}

TEST_F(TransmitTest, RefusedMessagesDoNotStopTheQueue) {
  ASSERT_EQ(Connect("J1939"), 1);
  Fake().ForceResult("LoadMailBox", 5, 1);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), kErrHardwareNotResponding);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), 0);

  // No free mailbox: tried again after a pause, until one is free.
  Fake().ClearCalls();
  Fake().AnswerNoMailbox(3);
  plat::Millis start = plat::Now();
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), 0);
  EXPECT_EQ(Fake().Count("LoadMailBox"), 4);
  EXPECT_GE(plat::Now() - start, 3 * kNoMailboxBackoff);

  // Never one free: not sent once the message's bound passed; then all is well.
  Fake().AnswerNoMailbox(1 << 30);
  start = plat::Now();
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), kErrHardwareNotResponding);
  EXPECT_GE(plat::Now() - start, kCompletionBound);
  Fake().AnswerNoMailbox(0);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), 0);
}

TEST_F(TransmitTest, J1708LoadsAreNotRetried) {
  ASSERT_EQ(Connect("J1708"), 1);
  Fake().ClearCalls();
  Fake().AnswerNoMailbox(1);
  const Bytes message = {8, 0x80, 0x54, 1, 2};
  EXPECT_EQ(Send(1, message, 0, 1), kErrHardwareNotResponding);
  EXPECT_EQ(Fake().Count("LoadMailBox"), 1);
  EXPECT_EQ(Send(1, message, 0, 1), 0);
}

TEST_F(TransmitTest, EchoesOnlyOfMessagesThatWentOut) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1708"), 2);
  for (short id : {1, 2}) {
    ClientRecord& client = ClientOf(id);
    client.echo = true;
    client.passAll = true;
    client.receiveOn = false;  // echoes come all the same
  }
  char buffer[64];
  const Bytes frame = J1939(0xFEF1, 6, 0x25, 0, 3);
  ASSERT_EQ(Send(1, frame, 0, 1), 0);
  ASSERT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 4 + 1 + 9);
  EXPECT_EQ(buffer[4], 1) << "the echo byte of the client's own message";
  EXPECT_EQ(Bytes(buffer + 5, buffer + 14), frame);

  // J1708: the priority byte never was on the bus.
  const Bytes j1708 = {8, 0x80, 0x54, 1, 2};
  ASSERT_EQ(Send(2, j1708, 0, 1), 0);
  ASSERT_EQ(RP1210_ReadMessage(2, buffer, sizeof buffer, 0), 4 + 1 + 4);
  EXPECT_EQ(Bytes(buffer + 5, buffer + 9), Tail(j1708, 1));

  // Refused, or failed on the bus: no echo.
  Fake().ForceResult("LoadMailBox", 5, 1);
  EXPECT_EQ(Send(1, frame, 0, 1), kErrHardwareNotResponding);
  Fake().HoldCompletions(true);
  const std::size_t before = SentCount(1);
  auto failed = SendAsync(1, frame);
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == before + 1; }));
  FailOnBus(1, Sent(1).back());
  EXPECT_EQ(failed.get(), kErrMessageNotSent);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 0);
  ReleaseAll();

  Fake().HoldCompletions(false);

  // An echo passes the client's filters like any received message.
  ClientOf(1).passAll = false;
  ASSERT_EQ(Send(1, frame, 0, 1), 0);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 0);
}

TEST_F(TransmitTest, MessagesTheAdapterCannotCarryDoNotHoldUpTheQueue) {
  // Below interface level 5 only the first J1939 and CAN channel and J1708
  // have mailboxes to go out on.
  Fake().SetVersionText(-1, kLevel4);
  struct Case {
    const char* protocol;
    Bytes message;
  } cases[] = {
      {"J1939:Channel=2", J1939(0xFEF1, 6, 0x25, 0, 8)},
      {"CAN:Channel=2", {1, 0x18, 0xFE, 0xF1, 0x00, 1, 2}},
      {"J1850", {3, 0, 0, 0x68, 0x6A, 0xF1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    const short id = Connect(c.protocol);
    ASSERT_EQ(id, 1);
    EXPECT_EQ(Send(id, c.message, 0, 1), kErrHardwareNotResponding);
    EXPECT_EQ(Send(id, c.message), 0);
    EXPECT_EQ(Send(id, c.message, 0, 1), kErrHardwareNotResponding);
    EXPECT_EQ(SentCount(id), 0u);
    EXPECT_EQ(Pending(id), 0u);
    EXPECT_EQ(RP1210_ClientDisconnect(id), 0);
  }
}

TEST_F(TransmitTest, StandingMailboxesBelowLevel5) {
  Fake().SetVersionText(-1, kLevel4);
  ASSERT_EQ(Connect("J1939"), 1);
  HoldAddress(1);
  ASSERT_EQ(Connect("J1708"), 2);
  const Bytes a = J1939(0xFEF1, 6, 0x25, 0, 8);
  const Bytes b = J1939(0xFEF1, 6, 0x25, 0, 8, 9);  // same identifier and length
  const Bytes c = J1939(0xFEF1, 6, 0x25, 0, 5);     // other length
  const Bytes d = J1939(0xEA00, 6, 0x25, 0x17, 5);  // other identifier
  for (const Bytes* m : {&a, &b, &c, &d}) ASSERT_EQ(Send(1, *m, 0, 1), 0);
  const DeviceContext& ctx = ContextOf(1);
  auto sent = Sent(1);
  ASSERT_EQ(sent.size(), 4u);
  const std::uint8_t flags[] = {0x63, 0x41, 0x61, 0x43};
  const Bytes* messages[] = {&a, &b, &c, &d};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].entry, "UpdateTransmitMailBox");
    EXPECT_EQ(sent[i].record, ctx.standingTransmit);
    EXPECT_EQ(sent[i].flags, flags[i]) << i;
    EXPECT_EQ(sent[i].data, Tail(*messages[i], 6)) << i;
  }
  EXPECT_EQ(sent[3].identifier, (6u << 26) | (0xEAu << 16) | (0x17u << 8) | 0x25u);

  // More than 8 data bytes: a one-shot transport mailbox at the buffer offset
  // of this level.
  ASSERT_EQ(Send(1, J1939(0xFECA, 0x86, 0x25, 0xFF, 20), 0, 1), 0);
  sent = Sent(1);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].entry, "LoadMailBox");
  EXPECT_EQ(sent[4].block.kind, 2);
  EXPECT_EQ(Value(sent[4].block.bufferOffset), kJ1939TransportOffsetBelowLevel5);

  // J1708: priority, MID and the first data byte are the identifier.
  const Bytes j1708 = {8, 0x80, 0x54, 1, 2, 3};
  ASSERT_EQ(Send(2, j1708, 0, 1), 0);
  const auto j = Sent(2).back();
  EXPECT_EQ(j.entry, "UpdateTransmitMailBox");
  EXPECT_EQ(j.flags, 0x63);
  EXPECT_EQ(Bytes(j.j1708Id, j.j1708Id + 3), (Bytes{8, 0x80, 0x54}));
  EXPECT_EQ(j.data, (Bytes{1, 2, 3}));

  // A data-link event naming the standing mailbox fails its message.
  Fake().HoldCompletions(true);
  const std::size_t before = SentCount(1);
  auto failed = SendAsync(1, a);
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == before + 1; }));
  FailOnBus(1, Sent(1).back());
  EXPECT_EQ(failed.get(), kErrMessageNotSent);
  ReleaseAll();
}

TEST_F(TransmitTest, StandardCanFramesAlwaysSendTheirIdentifier) {
  Fake().SetVersionText(-1, kLevel4);
  ASSERT_EQ(Connect("CAN"), 1);
  const Bytes standard = {'0', 0x01, 0x23, 1, 2};
  const Bytes extended = {1, 0x18, 0xFE, 0xF1, 0x00, 1, 2, 3};
  for (const Bytes* m : {&standard, &standard, &extended, &extended}) {
    ASSERT_EQ(Send(1, *m, 0, 1), 0);
  }
  const DeviceContext& ctx = ContextOf(1);
  const auto sent = Sent(1);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].record, ctx.standingStandard);
  EXPECT_EQ(sent[1].flags, 0x43);
  EXPECT_EQ(sent[1].identifier, 0x123u);
  EXPECT_EQ(sent[1].data, (Bytes{1, 2}));
  EXPECT_EQ(sent[2].record, ctx.standingTransmit);
  EXPECT_EQ(sent[2].flags, 0x63);
  EXPECT_EQ(sent[3].flags, 0x41);
  EXPECT_EQ(sent[3].identifier, 0x18FEF100u);
}

TEST_F(TransmitTest, TransportMessagesThroughTheStack) {
  ASSERT_EQ(Connect("J1939"), 1);
  HoldAddress(1);
  const Bytes broadcast = J1939(0xFECA, 0x86, 0x25, 0xFF, 1785);
  const Bytes toNode = J1939(0xEF00, 0x06, 0x25, 0x17, 1785);
  ASSERT_EQ(Send(1, broadcast, 0, 1), 0);
  ASSERT_EQ(Send(1, toNode, 0, 1), 0);
  const auto sent = Sent(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].block.kind, 2);
  EXPECT_EQ(sent[1].block.kind, 4);
  EXPECT_EQ(sent[1].block.extraByte, 0x17);
  EXPECT_EQ(sent[0].data, Tail(broadcast, 6));
  EXPECT_EQ(Value(sent[1].block.bufferOffset), 4589);
}

TEST_F(TransmitTest, DisconnectDropsQueuedMessagesAndWakesItsSenders) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  Fake().HoldCompletions(true);
  auto blocked = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 8, 0x10));
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 1; }));
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8, 0x20), 0, 0), 0);
  const Bytes other = J1939(0xFEF1, 6, 0x26, 0, 8, 0x30);
  EXPECT_EQ(Send(2, other, 0, 0), 0);
  ASSERT_EQ(Pending(2), 3u);

  // The disconnect does not wait for the adapter's report of the message it has.
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(blocked.get(), kErrClientDisconnected);
  EXPECT_EQ(Pending(2), 2u) << "the queued message of client 1 was dropped";
  // Its completion reports to no one; the other client's message goes next.
  ReleaseAll();
  ASSERT_TRUE(Eventually([&] { return SentCount(2) == 2; }));
  EXPECT_EQ(Sent(2)[1].data, Tail(other, 6));
  ReleaseAll();
  EXPECT_TRUE(Eventually([&] { return Pending(2) == 0; }));
}

TEST_F(TransmitTest, HardwareFaultWakesBlockedSenders) {
  ASSERT_EQ(Connect("J1939"), 1);
  Fake().HoldCompletions(true);
  auto blocked = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0, 8));
  ASSERT_TRUE(Eventually([&] { return SentCount(1) == 1; }));
  ClientRecord& client = ClientOf(1);
  client.hardwareFault = true;
  WakeClientSenders(client);
  EXPECT_EQ(blocked.get(), kErrHardwareNotResponding);
  client.hardwareFault = false;
  ReleaseAll();
}

TEST_F(TransmitTest, ReleaseEndsTheMessageWithTheAdapter) {
  Window window(0x7106);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  // The last client goes while the worker waits for the adapter to take a
  // message: the call runs to its answer, then the context goes.
  Fake().SetAckDelay(1000);
  ASSERT_GT(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 1), 0);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("LoadMailBox") == 1; }));
  Fake().SetAckDelay(0);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);

  // Again with the message at the adapter and its report held back.
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  Fake().HoldCompletions(true);
  ASSERT_GT(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 1), 0);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; }));
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  ReleaseAll();
  EXPECT_TRUE(window.Of(kErrorString).empty()) << "a gone client was told";
}

TEST_F(TransmitTest, NoLockACallbackNeedsIsHeldAcrossADriverCall) {
  Window window(0x7107);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  DeviceContext& ctx = ContextOf(1);
  // A transmit record of this context that no message went out on: its
  // report takes the context lock and finds nothing to do.
  driver::MailBoxRecord foreign{};
  foreign.linkType = kJ1939LinkType;
  foreign.inUse = 1;
  foreign.transmit = 1;
  foreign.userValue = ctx.UserValue();
  std::uint8_t event[3] = {kJ1939LinkType, kTransmitErrorCode, 9};

  // A report decoded before the load's acknowledgement: the acknowledgement
  // waits behind it, so a worker holding the context lock over the call
  // would see its call time out.
  Fake().SetResponseTimeout(1000);
  std::atomic<bool> reported{false};
  Fake().Post([&] {
    while (Fake().Count("LoadMailBox") == 0) std::this_thread::sleep_for(1ms);
    Rp1210OnDataLinkError(&foreign, event);
    Rp1210OnMailboxTransmitted(&foreign);
    reported = true;
  });
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 0, 1), 0);
  EXPECT_TRUE(reported);

  // A report while the call waits out a slow acknowledgement ends before it.
  // Ten times the response time of the rest of the test: a slow machine still
  // finds the acknowledgement pending.
  Fake().SetResponseTimeout(20000);
  Fake().SetAckDelay(10000);
  const short sequence = Send(1, J1939(0xFEF1, 6, 0x25, 0, 8), 1);
  ASSERT_GT(sequence, 0);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("LoadMailBox") == 2; }));
  {
    lockrank::DriverCallbackScope scope;
    Rp1210OnDataLinkError(&foreign, event);
  }
  EXPECT_FALSE(Fake().AwaitIdle(0)) << "the acknowledgement was still to come";
  Fake().SetAckDelay(0);
  // The slow call still counts: the message went.
  ASSERT_TRUE(Eventually([&] { return window.Of(kErrorString).size() == 1; }));
  EXPECT_EQ(window.Of(kErrorString)[0].lParam, sequence);
}

}  // namespace
}  // namespace qbx::rp1210
