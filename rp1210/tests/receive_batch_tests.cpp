// The receive path on a driver's dispatcher: a batch's messages enter a
// client's ring together when the batch ends, in order, for the connection
// they were accepted for, and not when the ring was emptied since; what the
// batch keeps pinned follows connects, disconnects and filter changes within
// it, and is let go of before a window is told or the dispatcher itself waits
// for pins; a read pins its client without the client table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "client_table.h"
#include "device_context.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/deferred.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_batch.h"
#include "receive_path.h"
#include "rp1210_test_support.h"

namespace qbx::rp1210 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ForgedMailbox;
using testing::kMessageString;
using testing::Rp1210Test;
using testing::Window;

constexpr std::uint32_t kPgnFef1 = (6u << 26) | (0xFEu << 16) | (0xF1u << 8) | 0x00;

class Rp1210ReceiveBatch : public Rp1210Test {
 protected:
  static void PassAll(short id) {
    ClientPin client(id);
    ASSERT_TRUE(client);
    client->passAll = true;
  }
  // One frame as the driver hands it over, on the calling thread.
  static void Deliver(ForgedMailbox& mailbox, std::uint8_t first) {
    mailbox.record.identifier = kPgnFef1;
    mailbox.record.receivedTimestamp = 0;
    mailbox.record.length = 1;
    mailbox.buffer[0] = first;
    Rp1210OnMailboxReceived(&mailbox.record);
  }
  // count frames numbered from 0, in one batch of a dispatcher.
  static void DeliverBatch(ForgedMailbox& mailbox, int count) {
    plat::DeferralBatch batch;
    for (int i = 0; i < count; ++i) Deliver(mailbox, static_cast<std::uint8_t>(i));
  }
  // The data bytes of the messages waiting for a client (11-byte messages,
  // or 12 with echo on), and their lengths.
  static std::vector<int> Drain(short id, std::vector<short>* lengths = nullptr) {
    std::vector<int> got;
    char buffer[64];
    for (short n; (n = RP1210_ReadMessage(id, buffer, sizeof buffer, 0)) > 0;) {
      got.push_back(static_cast<std::uint8_t>(buffer[n - 1]));
      if (lengths != nullptr) lengths->push_back(n);
    }
    return got;
  }
};

TEST_F(Rp1210ReceiveBatch, ABatchEntersTheRingWhenItEndsInOrderAndTellsTheWindowOnce) {
  Window window(0x5161);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  {
    plat::DeferralBatch batch;
    for (std::uint8_t i = 1; i <= 3; ++i) Deliver(mailbox, i);
    char buffer[64];
    EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), 0)
        << "the reader met the dispatcher on the ring within the batch";
    EXPECT_TRUE(window.Of(kMessageString).empty());
  }
  EXPECT_EQ(window.Of(kMessageString).size(), 1u);
  EXPECT_EQ(Drain(1), (std::vector<int>{1, 2, 3}));
  // Without a batch (the serial transports) a message is there at once.
  Deliver(mailbox, 4);
  EXPECT_EQ(window.Of(kMessageString).size(), 2u);
  EXPECT_EQ(Drain(1), (std::vector<int>{4}));
}

TEST_F(Rp1210ReceiveBatch, AFlushWithinTheBatchTakesWhatCameBeforeIt) {
  ASSERT_EQ(Connect("J1939"), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  {
    plat::DeferralBatch batch;
    Deliver(mailbox, 1);
    // Echo on empties the queue; what follows has the echo byte.
    const char on = 1;
    ASSERT_EQ(RP1210_SendCommand(kCmdSetEcho, 1, const_cast<char*>(&on), 1), 0);
    Deliver(mailbox, 2);
  }
  std::vector<short> lengths;
  EXPECT_EQ(Drain(1, &lengths), (std::vector<int>{2}));
  EXPECT_EQ(lengths, (std::vector<short>{12}));
}

TEST_F(Rp1210ReceiveBatch, HeldBackMessagesKeepEveryByteInEachClientsLayout) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  PassAll(1);
  PassAll(2);
  const char on = 1;
  ASSERT_EQ(RP1210_SendCommand(kCmdSetEcho, 2, const_cast<char*>(&on), 1), 0);
  ForgedMailbox single(ContextOf(1));
  ForgedMailbox broadcast(ContextOf(1), 2);
  // Lengths on both sides of each way a short message is copied, then enough
  // to have the batch commit early, and one after that.
  std::vector<std::size_t> lengths{0, 1, 3, 4, 7, 8, 9, 15, 22, 23, 38, 39, 100};
  lengths.insert(lengths.end(), 8, 300);
  lengths.push_back(8);
  std::vector<Bytes> sent;
  {
    plat::DeferralBatch batch;
    for (std::size_t n : lengths) {
      ForgedMailbox& mailbox = n <= 8 ? single : broadcast;
      mailbox.record.identifier = kPgnFef1;
      mailbox.record.receivedTimestamp = 0x04030201;
      mailbox.record.length = static_cast<std::uint16_t>(n);
      Bytes data(n);
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0x40 + n + i);
      std::copy(data.begin(), data.end(), mailbox.buffer);
      Rp1210OnMailboxReceived(&mailbox.record);
      const std::uint8_t how = n <= 8 ? 6 : 0x86;
      Bytes m{4, 3, 2, 1, 0xF1, 0xFE, 0x00, how, 0x00, 0x00};
      m.insert(m.end(), data.begin(), data.end());
      sent.push_back(m);
    }
  }
  for (short id : {short{1}, short{2}}) {
    std::vector<Bytes> got;
    char buffer[512];
    for (short n; (n = RP1210_ReadMessage(id, buffer, sizeof buffer, 0)) > 0;) {
      got.emplace_back(buffer, buffer + n);
    }
    std::vector<Bytes> expected = sent;
    // Echo on: the echo byte 0 after the timestamp.
    if (id == 2) {
      for (Bytes& m : expected) m.insert(m.begin() + 4, 0);
    }
    EXPECT_EQ(got, expected) << "client " << id;
  }
}

TEST_F(Rp1210ReceiveBatch, ANewClientInTheSlotGetsNothingOfItsPredecessor) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);  // keeps the context open
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  {
    plat::DeferralBatch batch;
    Deliver(mailbox, 1);
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
    ASSERT_EQ(Connect("J1939"), 1);
    PassAll(1);
    Deliver(mailbox, 2);
  }
  EXPECT_EQ(Drain(1), (std::vector<int>{2}));
}

TEST_F(Rp1210ReceiveBatch, ChangesWithinAndBetweenBatchesTakeEffectForTheirLaterMessages) {
  ASSERT_EQ(Connect("J1939"), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  {
    plat::DeferralBatch batch;
    Deliver(mailbox, 1);
    // A client that connects gets what comes after its connect.
    ASSERT_EQ(Connect("J1939"), 2);
    PassAll(2);
    Deliver(mailbox, 2);
    // One whose filters close gets nothing after that.
    ASSERT_EQ(RP1210_SendCommand(kCmdSetAllFiltersToDiscard, 1, nullptr, 0), 0);
    Deliver(mailbox, 3);
  }
  EXPECT_EQ(Drain(1), (std::vector<int>{1, 2}));
  EXPECT_EQ(Drain(2), (std::vector<int>{2, 3}));
  // Between batches too: the next one finds the clients as they are then.
  ASSERT_EQ(RP1210_ClientDisconnect(2), 0);
  ASSERT_EQ(Connect("J1939"), 2);
  PassAll(2);
  ASSERT_EQ(Connect("J1939"), 3);
  PassAll(3);
  {
    plat::DeferralBatch batch;
    Deliver(mailbox, 4);
  }
  EXPECT_EQ(Drain(1), (std::vector<int>{}));
  EXPECT_EQ(Drain(2), (std::vector<int>{4}));
  EXPECT_EQ(Drain(3), (std::vector<int>{4}));
}

TEST_F(Rp1210ReceiveBatch, TheDispatcherMayReleaseWhatItsBatchPinned) {
  ASSERT_EQ(Connect("J1939"), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  plat::DeferralBatch batch;
  Deliver(mailbox, 1);
  // The last client goes, and its context with it, on the thread whose batch
  // pinned both: it must not wait for itself.
  ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_TRUE(Contexts().Snapshot().empty());
  // A message of the released context finds nothing.
  Deliver(mailbox, 2);
}

TEST_F(Rp1210ReceiveBatch, AWindowIsToldWithNothingOfTheBatchPinned) {
  constexpr plat::WindowHandle kWindow = 0x5162;
  // The handler has its client disconnected on another thread and waits for
  // that, which cannot end while the batch still pins the client.
  std::future<short> disconnect;
  std::future_status status = std::future_status::deferred;
  ASSERT_TRUE(plat::RegisterWindowHandler(kWindow, [&](unsigned, std::uintptr_t, std::intptr_t) {
    if (disconnect.valid()) return;
    disconnect = std::async(std::launch::async, [] { return RP1210_ClientDisconnect(1); });
    status = disconnect.wait_for(10s);
  }));
  ASSERT_EQ(Connect("J1939", 1, 0, 0, kWindow), 1);
  ASSERT_EQ(Connect("J1939"), 2);  // its pins are the batch's too
  PassAll(1);
  PassAll(2);
  ForgedMailbox mailbox(ContextOf(1));
  {
    plat::DeferralBatch batch;
    Deliver(mailbox, 1);
    Deliver(mailbox, 2);
  }
  EXPECT_EQ(status, std::future_status::ready) << "the disconnect waited for the handler";
  ASSERT_TRUE(disconnect.valid());
  EXPECT_EQ(disconnect.get(), 0);
  EXPECT_EQ(Drain(2), (std::vector<int>{1, 2}));
  plat::UnregisterWindowHandler(kWindow);
}

TEST_F(Rp1210ReceiveBatch, AReadDoesNotWaitForTheClientTable) {
  ASSERT_EQ(Connect("J1939"), 1);
  // A thread holds the table lock (its predicate runs under it).
  std::promise<void> held;
  std::promise<void> release;
  auto holder = std::async(std::launch::async, [&] {
    bool first = true;
    return Clients().ConnectedCountWhere([&](const DeviceContext*) {
      if (first) {
        first = false;
        held.set_value();
        release.get_future().wait();
      }
      return true;
    });
  });
  held.get_future().wait();
  auto read = std::async(std::launch::async, [] {
    char buffer[64];
    return RP1210_ReadMessage(1, buffer, sizeof buffer, 0);
  });
  const auto status = read.wait_for(10s);
  release.set_value();
  EXPECT_EQ(status, std::future_status::ready) << "the read waited for the table lock";
  EXPECT_EQ(read.get(), 0);
  EXPECT_EQ(holder.get(), 1);
}

TEST_F(Rp1210ReceiveBatch, AReaderWaitingGetsItsTurnBeforeABatchOverfillsItsQueue) {
  // However loaded the machine, the reader gets its turn within the wait.
  const auto wait = RoomWait();
  SetRoomWait(10s);
  struct Restore {
    std::chrono::milliseconds wait;
    ~Restore() { SetRoomWait(wait); }
  } restore{wait};
  // A queue of 19 messages (13 bytes each in the ring), a batch of 100.
  ASSERT_EQ(Connect("J1939", 1, 0, 256), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  auto reader = std::async(std::launch::async, [] {
    std::vector<int> got;
    char buffer[64];
    while (got.size() < 100) {
      const short n = RP1210_ReadMessage(1, buffer, sizeof buffer, 1);
      got.push_back(n > 0 ? static_cast<std::uint8_t>(buffer[n - 1]) : n);
      if (n <= 0) break;
    }
    return got;
  });
  ASSERT_TRUE(testing::Eventually([] {
    ClientPin client(1);
    RankedLock lock(client->receiveLock);
    return client->blockedReaders == 1;
  }));
  DeliverBatch(mailbox, 100);
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(reader.get(), expected)
      << "the batch overfilled the queue of a reader it never let run";
}

TEST_F(Rp1210ReceiveBatch, AClientThatDoesNotReadKeepsTheDispatcherOnceAtMost) {
  ASSERT_EQ(Connect("J1939", 1, 0, 256), 1);
  PassAll(1);
  ForgedMailbox mailbox(ContextOf(1));
  const auto overfill = [&] {
    const std::uint64_t before = plat::ReadProcessCounter(plat::kClientRoomWaits);
    for (int round = 0; round < 5; ++round) DeliverBatch(mailbox, 100);
    return plat::ReadProcessCounter(plat::kClientRoomWaits) - before;
  };
  char buffer[64];
  // Never read: dropped at once.
  EXPECT_EQ(overfill(), 0u);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), -kErrRxQueueFull);
  // Read (the 139 is a read), then stopped: one wait that runs out, no more.
  EXPECT_EQ(overfill(), 1u);
  EXPECT_EQ(RP1210_ReadMessage(1, buffer, sizeof buffer, 0), -kErrRxQueueFull);
}

}  // namespace
}  // namespace qbx::rp1210
