// A client's receive ring: the length-prefixed entries, the wrap, the
// free-space rule.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "client_ring.h"

namespace qbx::rp1210 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Message(std::size_t n, std::uint8_t first) {
  Bytes m(n);
  std::iota(m.begin(), m.end(), first);
  return m;
}

ClientRing::Offer Put(ClientRing& ring, const Bytes& m) {
  return ring.Write(m);
}

Bytes Get(ClientRing& ring, int size = 4096) {
  Bytes out(static_cast<std::size_t>(size));
  const int n = ring.Read(out.data(), size);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

TEST(Rp1210ClientRing, EntriesCarryALittleEndianLength) {
  ClientRing ring;
  ring.Allocate(64);
  EXPECT_EQ(Put(ring, Message(6, 1)), ClientRing::Offer::kIntoEmpty);
  EXPECT_EQ(Put(ring, Message(3, 9)), ClientRing::Offer::kQueued);
  EXPECT_EQ(Get(ring), Message(6, 1));
  EXPECT_EQ(Get(ring), Message(3, 9));
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Read(nullptr, 0), 0);
}

TEST(Rp1210ClientRing, EveryLengthReadsBackExactlyAndNoFurther) {
  // Short messages are copied out by size class; each length, at either side
  // of a class boundary, must come back whole without touching the byte after.
  ClientRing ring;
  ring.Allocate(256);
  for (std::size_t n = 0; n <= 40; ++n) {
    const Bytes m = Message(n, static_cast<std::uint8_t>(n * 7 + 1));
    ASSERT_NE(Put(ring, m), ClientRing::Offer::kDropped) << n;
    Bytes out(n + 1, 0xEE);
    ASSERT_EQ(ring.Read(out.data(), static_cast<int>(n)), static_cast<int>(n)) << n;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), m) << n;
    EXPECT_EQ(out[n], 0xEE) << n;
  }
}

TEST(Rp1210ClientRing, MessagesAndLengthFieldsWrapAroundTheEnd) {
  // Ring of 20: a first entry of 12 to 14 bytes and a 3-byte one put the
  // third entry at 17 to 19, so its bytes, or its length field, cross the end.
  for (int firstLength : {12, 13, 14}) {
    ClientRing ring;
    ring.Allocate(20);
    ASSERT_NE(Put(ring, Message(static_cast<std::size_t>(firstLength), 0)),
              ClientRing::Offer::kDropped);
    ASSERT_NE(Put(ring, Message(1, 50)), ClientRing::Offer::kDropped);
    EXPECT_EQ(Get(ring).size(), static_cast<std::size_t>(firstLength));
    ASSERT_NE(Put(ring, Message(9, 100)), ClientRing::Offer::kDropped) << firstLength;
    EXPECT_EQ(Get(ring), Message(1, 50));
    EXPECT_EQ(Get(ring), Message(9, 100)) << firstLength;
  }
}

TEST(Rp1210ClientRing, FreeSpaceMustExceedTheEntry) {
  ClientRing ring;
  ring.Allocate(20);
  ASSERT_EQ(Put(ring, Message(10, 0)), ClientRing::Offer::kIntoEmpty);  // 12 used, 8 free
  EXPECT_EQ(Put(ring, Message(8, 0)), ClientRing::Offer::kDropped);
  EXPECT_EQ(Put(ring, Message(6, 0)), ClientRing::Offer::kDropped) << "8 free is not more than 6+2";
  EXPECT_EQ(Put(ring, Message(5, 0)), ClientRing::Offer::kQueued);
  ClientRing empty;
  empty.Allocate(20);
  EXPECT_EQ(Put(empty, Message(18, 0)), ClientRing::Offer::kDropped);
  EXPECT_EQ(Put(empty, Message(17, 0)), ClientRing::Offer::kIntoEmpty);
}

TEST(Rp1210ClientRing, ATooSmallReadDropsOnlyThatMessage) {
  ClientRing ring;
  ring.Allocate(64);
  Put(ring, Message(14, 0));
  Put(ring, Message(4, 7));
  Bytes out(5, 0xEE);
  EXPECT_EQ(ring.Read(out.data(), 5), -1);
  EXPECT_EQ(out, Bytes(5, 0xEE)) << "nothing copied";
  EXPECT_EQ(Get(ring), Message(4, 7));
  Put(ring, Message(2, 0));
  EXPECT_EQ(ring.Read(nullptr, 0), -1);
  EXPECT_TRUE(ring.Empty());
}

TEST(Rp1210ClientRing, AnInsertedByteMakesOneEntryInPlaceAndAcrossTheWrap) {
  ClientRing ring;
  ring.Allocate(16);
  const Bytes message{1, 2, 3, 4, 9, 9};
  ASSERT_EQ(ring.Write(message, 4, 0), ClientRing::Offer::kIntoEmpty);  // bytes 0-8
  ASSERT_EQ(Put(ring, Message(2, 5)), ClientRing::Offer::kQueued);      // bytes 9-12
  EXPECT_EQ(Get(ring), (Bytes{1, 2, 3, 4, 0, 9, 9}));
  // From byte 13 on, over the end of the buffer.
  ASSERT_EQ(ring.Write(message, 4, 7), ClientRing::Offer::kQueued);
  EXPECT_EQ(Get(ring), Message(2, 5));
  EXPECT_EQ(Get(ring), (Bytes{1, 2, 3, 4, 7, 9, 9}));
  EXPECT_TRUE(ring.Empty());
}

}  // namespace
}  // namespace qbx::rp1210
