// The writer's queue: frames from several threads keep their order and their
// bytes; a full queue refuses after its wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/usb/transmit_queue.h"

namespace qbx::usb {
namespace {

TEST(TransmitQueue, FullQueueRefusesAfterItsWaitAndAcceptsOnceDrained) {
  TransmitQueue q;
  std::uint8_t frame[8] = {0x80, 6, 0, 0x20};
  for (std::size_t i = 0; i < TransmitQueue::kSlots; ++i) {
    frame[4] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(q.Push(frame, sizeof frame, 0));
  }
  const plat::Millis start = plat::Now();
  EXPECT_FALSE(q.Push(frame, sizeof frame, 50));
  EXPECT_GE(plat::Now() - start, 50);

  // A push waiting for room gets it when the writer takes the oldest frame.
  std::thread producer([&] {
    frame[4] = 0xEE;
    EXPECT_TRUE(q.Push(frame, sizeof frame, 10000));
  });
  const TransmitQueue::Slot* oldest = q.Front();
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->bytes[4], 0);
  q.Pop();
  producer.join();
  for (std::size_t i = 1; i < TransmitQueue::kSlots; ++i) {
    ASSERT_EQ(q.Front()->bytes[4], i);
    q.Pop();
  }
  EXPECT_EQ(q.Front()->bytes[4], 0xEE);
  q.Close();
  EXPECT_FALSE(q.Push(frame, sizeof frame, 10000));
}

}  // namespace
}  // namespace qbx::usb
