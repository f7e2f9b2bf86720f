// Lifetimes of clients and contexts: disconnects while other threads are
// inside the library, deliveries on the fake's callback thread, the worker's
// join, and the receive path into a client's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "client_table.h"
#include "device_context.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_path.h"
#include "rp1210_test_support.h"

namespace qbx::rp1210 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Eventually;
using testing::ForgedMailbox;
using testing::kMessageString;
using testing::Rp1210Test;

// Drives the library from several threads while a fake driver delivers records on its own callback
// thread, and checks that a client or context stays alive until its users have let go. A typical
// test connects clients, opens their filters, forges a mailbox on the context of client 1 and
// queues records on the fake. Waiting for the fake to go idle comes before reads that expect a
// settled queue. Tests about blocking watch pin counts or the fake's call counter instead, so that
// the other thread is inside before the disconnect starts.
class Rp1210Lifetime : public Rp1210Test {
 protected:
  // The pin ends with the helper, so it cannot hold up a later disconnect of the same client.
  static void PassAll(short id) {
    ClientPin client(id);
    ASSERT_TRUE(client);
    client->passAll = true;
  }
  static void SetEcho(short id) {
    ClientPin client(id);
    ASSERT_TRUE(client);
    client->echo = true;
  }
};

// A 29-bit J1939 identifier, 0x18FEF100: priority 6 from bit 26, then 0xFE and 0xF1, with the
// source address in the low byte left 0 so that a test can OR one in.
constexpr std::uint32_t kPgnFef1 = (6u << 26) | (0xFEu << 16) | (0xF1u << 8) | 0x00;

TEST_F(Rp1210Lifetime, UnknownClientsAreRefused) {
  for (short id : {short{0}, short{17}, short{5}, short{-3}}) {
    EXPECT_EQ(RP1210_ClientDisconnect(id), kErrInvalidClientId) << id;
    char buffer[16];
    // Errors come back negated here because a positive result is a message length; the disconnect
    // returns the plain code.
    EXPECT_EQ(RP1210_ReadMessage(id, buffer, sizeof buffer, 0), -kErrInvalidClientId) << id;
  }
  ASSERT_EQ(Connect("J1939"), 1);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(RP1210_ClientDisconnect(1), kErrInvalidClientId) << "already gone";
}

TEST_F(Rp1210Lifetime, BlockedReadersLeaveWhenTheirClientDisconnects) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  auto read = [](short id) {
    char buffer[64];
    return RP1210_ReadMessage(id, buffer, sizeof buffer, 1);
  };
  auto a = std::async(std::launch::async, read, short{1});
  auto b = std::async(std::launch::async, read, short{1});
  auto c = std::async(std::launch::async, read, short{2});
  // A blocked read holds a pin, so these counts show that all three readers are inside.
  // Disconnecting earlier could let a read start afterwards and fail with the invalid-client code
  // instead.
  ASSERT_TRUE(Eventually([] { return Clients().PinsOf(1) == 2 && Clients().PinsOf(2) == 1; }));
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(a.get(), -kErrClientDisconnected);
  EXPECT_EQ(b.get(), -kErrClientDisconnected);
  EXPECT_EQ(c.wait_for(50ms), std::future_status::timeout) << "the other client still waits";
  EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
  EXPECT_EQ(c.get(), -kErrClientDisconnected);
}

TEST_F(Rp1210Lifetime, ReceivedMessagesReachTheRing) {
  ASSERT_EQ(Connect("J1939"), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  // The expected bytes are the timestamp high byte first (4, 3, 2, 1), the PGN low byte first (F1,
  // FE, 00), priority 6, source 0x25, destination 0, then the data: 4 + 3 + 1 + 1 + 1 + 3 = 13.
  Fake().Receive(&mailbox.record, kPgnFef1 | 0x25, {1, 2, 3}, 0x04030201);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  char buffer[64];
  ASSERT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 13);
  EXPECT_EQ(Bytes(buffer, buffer + 13),
            (Bytes{4, 3, 2, 1, 0xF1, 0xFE, 0x00, 6, 0x25, 0x00, 1, 2, 3}));
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(RP1210_ReadMessage(1, nullptr, 10, 0), -kErrMessageTooLong);
}

TEST_F(Rp1210Lifetime, QueueRulesSeenThroughReadMessage) {
  // A 30-byte ring holds one 13-byte message (15 used) but not two.
  ASSERT_EQ(Connect("J1939", 1, 0, 30), 1);
  // Two messages would need 2 * 15 = 30 bytes, exactly the ring of client 1, and still do not fit.
  // This client has the default queue and sees the same records, so it shows what client 1 lost.
  ASSERT_EQ(Connect("J1939"), 2);
  PassAll(1);
  PassAll(2);
  SetEcho(2);
  ForgedMailbox mailbox(ContextOf(1));
  Fake().Receive(&mailbox.record, kPgnFef1, {1, 2, 3}, 0);
  Fake().Receive(&mailbox.record, kPgnFef1, {4, 5, 6}, 0);
  // Longer than a single frame may be: a misbehaving adapter's record.
  Fake().Receive(&mailbox.record, kPgnFef1, Bytes(9, 7), 0);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  char buffer[64];
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), -kErrRxQueueFull);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 0) << "the queue was discarded";
  // Echo on: one byte more, 0 for a received message.
  EXPECT_EQ(RP1210_ReadMessage(2, buffer, 5, 0), -kErrMessageTooLong);
  ASSERT_EQ(RP1210_ReadMessage(2, buffer, sizeof buffer, 0), 14);
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(buffer[13], 6);
  EXPECT_EQ(RP1210_ReadMessage(2, buffer, sizeof buffer, 0), 0)
      << "the oversize record was dropped";
}

TEST_F(Rp1210Lifetime, WindowIsToldOncePerEmptyQueue) {
  constexpr plat::WindowHandle kWindow = 0x5151;
  std::atomic<int> posts{0};
  // Captured by reference, and given its value before the client connects, so the handler compares
  // against the real message number once deliveries begin.
  unsigned expected = 0;
  ASSERT_TRUE(
      plat::RegisterWindowHandler(kWindow, [&](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == expected) ++posts;
      }));
  expected = plat::RegisterWindowMessage(kMessageString);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, kWindow), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  Fake().Receive(&mailbox.record, kPgnFef1, {1}, 0);
  Fake().Receive(&mailbox.record, kPgnFef1, {2}, 0);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  // The second record found the queue occupied and posted nothing. Another post needs the queue
  // emptied first, which the two reads below do (10 header bytes + 1 data byte = 11 each).
  EXPECT_EQ(posts, 1);
  char buffer[64];
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 11);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 11);
  Fake().Receive(&mailbox.record, kPgnFef1, {3}, 0);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  EXPECT_EQ(posts, 2);
  // The handler refers to locals of the test, so it must be gone before they are.
  plat::UnregisterWindowHandler(kWindow);
}

TEST_F(Rp1210Lifetime, DeliveriesRacingADisconnectStayInBounds) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Connect("J1939"), 1);
    ASSERT_EQ(Connect("J1939"), 2);
    PassAll(1);
    PassAll(2);
    // Queued deliveries point at this record, so it has to outlive them; the wait for idle at the
    // end of the round ensures that.
    ForgedMailbox mailbox(ContextOf(1));
    for (int i = 0; i < 300; ++i) {
      Fake().Receive(&mailbox.record, kPgnFef1, {static_cast<std::uint8_t>(i)}, 0);
    }
    auto reader = std::async(std::launch::async, [] {
      char buffer[64];
      int got = 0;
      for (;;) {
        const short n = RP1210_ReadMessage(1, buffer, sizeof buffer, 1);
        // Both codes are proper endings: the disconnect may wake a blocked read, or come between
        // two reads so that the next finds no client. Any other error yields -1 and fails the
        // round.
        if (n < 0) return n == -kErrClientDisconnected || n == -kErrInvalidClientId ? got : -1;
        ++got;
      }
    });
    EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
    EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
    // The context is gone: whatever the callback thread still delivers finds nothing.
    ASSERT_TRUE(Fake().AwaitIdle(10000));
    // How many messages were read before the disconnect depends on the race, so just the absence
    // of -1 is checked.
    EXPECT_GE(reader.get(), 0);
  }
}

TEST_F(Rp1210Lifetime, DisconnectWaitsForADeliveryInProgress) {
  ASSERT_EQ(Connect("J1939"), 1);
  PassAll(1);
  ClientRecord* client = nullptr;
  {
    // The pin is dropped at once because it would count in the pin check below and block the
    // disconnect by itself. The bare pointer stays usable while the client is connected, and the
    // holder locks through it before any disconnect starts.
    ClientPin pin(1);
    client = &*pin;
  }
  ForgedMailbox mailbox(ContextOf(1));
  // The callback thread stops inside the delivery, at the client's ring,
  // which a thread of the test holds.
  std::promise<void> held;
  std::promise<void> release;
  auto holder = std::async(std::launch::async, [&] {
    RankedLock ring(client->receiveLock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  Fake().Receive(&mailbox.record, kPgnFef1, {1}, 0);
  // One pin now means the delivery has reached the client and cannot finish while the ring is
  // held.
  ASSERT_TRUE(Eventually([] { return Clients().PinsOf(1) == 1; }));

  // Runs on its own thread so that the test can see it waiting and then release the ring it
  // depends on.
  auto disconnect = std::async(std::launch::async, [] { return RP1210_ClientDisconnect(1); });
  EXPECT_EQ(disconnect.wait_for(300ms), std::future_status::timeout)
      << "the client was freed under a delivery";
  EXPECT_EQ(Contexts().Snapshot().size(), 1u);
  release.set_value();
  holder.get();
  EXPECT_EQ(disconnect.get(), 0);
  EXPECT_TRUE(Contexts().Snapshot().empty());
}

TEST_F(Rp1210Lifetime, WindowHandlerMayReadWhileBeingTold) {
  constexpr plat::WindowHandle kWindow = 0x5152;
  // A promise can be set once, so the test delivers a single record; a second call of the handler
  // would throw.
  std::promise<short> result;
  ASSERT_TRUE(plat::RegisterWindowHandler(kWindow, [&](unsigned, std::uintptr_t, std::intptr_t) {
    char buffer[64];
    const short length = RP1210_ReadMessage(1, buffer, sizeof buffer, 0);
    result.set_value(length);
  }));
  ASSERT_EQ(Connect("J1939", 1, 0, 0, kWindow), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  Fake().Receive(&mailbox.record, kPgnFef1, {1}, 0);
  auto told = result.get_future();
  ASSERT_EQ(told.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(told.get(), 11) << "the handler reads with nothing of the library held";
  plat::UnregisterWindowHandler(kWindow);
}

TEST_F(Rp1210Lifetime, ReleaseJoinsTheWorkerAfterItsDriverCall) {
  ASSERT_EQ(Connect("J1939"), 1);
  DeviceContext& ctx = ContextOf(1);
  std::atomic<int> result{-1};
  Fake().SetAckDelay(2000);
  ctx.worker.Post([&ctx, &result] {
    std::uint32_t timer = 0;
    result = ctx.Call("RequestTimerValue", [&](const SelectorEntries& e, std::uint16_t h) {
      return e.requestTimerValue(h, &timer);
    });
  });
  // The job must be inside its driver call before the disconnect, or there would be no call in
  // progress to wait for. The delay is lowered only after that, since lowering it sooner could let
  // the call be answered at once.
  ASSERT_TRUE(Eventually([&] { return Fake().Count("RequestTimerValue") == 1; }));
  Fake().SetAckDelay(0);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  // The initial -1 would remain if the context went before the job stored its answer.
  EXPECT_EQ(result, 0) << "the call ran to its answer before the context went";
}

// What the next paths are built against: an acknowledged call waits behind
// the callbacks queued before its acknowledgement, so a caller that holds what
// such a callback needs sees its call time out, as on an adapter.
TEST_F(Rp1210Lifetime, FakeDecodesAcknowledgementsBehindItsCallbacks) {
  ASSERT_EQ(Connect("J1939"), 1);
  DeviceContext& ctx = ContextOf(1);
  // Keeps the call that is meant to time out short.
  Fake().SetResponseTimeout(300);
  char text[kVersionTextSize];
  auto check = [&] {
    return ctx.Call("CheckDataLink", [&](const SelectorEntries& e, std::uint16_t h) {
      return e.checkDataLink(h, text);
    });
  };
  std::mutex needed;
  needed.lock();
  // The callback blocks on the mutex this thread holds, so the acknowledgement queued behind it is
  // not decoded in time and the call returns 1.
  Fake().Post([&] { std::lock_guard<std::mutex> callback(needed); });
  EXPECT_EQ(check(), 1) << "answered although the decoder was held up";
  needed.unlock();
  // Lets the held callback and whatever queued behind it drain, so that the second check starts
  // from an idle decoder.
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  EXPECT_EQ(check(), 0);

  // Timer values, and an adapter reset that starts them again.
  auto timer = [&] {
    std::uint32_t value = 0;
    EXPECT_EQ(ctx.Call("RequestTimerValue",
                       [&](const SelectorEntries& e, std::uint16_t h) {
                         return e.requestTimerValue(h, &value);
                       }),
              0);
    return value;
  };
  // Gives the timer time to climb, so that a value read just after the reset is clearly lower.
  std::this_thread::sleep_for(20ms);
  const std::uint32_t before = timer();
  Fake().ResetAdapterTimer(ctx.adapter->handle);
  EXPECT_LT(timer(), before);
}

TEST_F(Rp1210Lifetime, CallbacksOfAReleasedContextFindNothing) {
  ASSERT_EQ(Connect("J1939"), 1);
  ForgedMailbox mailbox(ContextOf(1));
  ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
  mailbox.record.length = 1;
  // Called directly on the test's thread. The record still belongs to the test while its context
  // is gone, so each callback has to look the context up and return; reaching the end is the whole
  // check.
  Rp1210OnMailboxReceived(&mailbox.record);
  Rp1210OnMailboxTransmitted(&mailbox.record);
  Rp1210OnClaimMailboxDone(&mailbox.record);
  Rp1210IgnoreMailboxEvent(&mailbox.record);
  std::uint8_t event[3] = {3, 6, 0};
  Rp1210OnDataLinkError(&mailbox.record, event);
  Rp1210OnDataLinkError(nullptr, event);
  Rp1210OnMailboxReceived(nullptr);
  SUCCEED();
}

}  // namespace
}  // namespace qbx::rp1210
