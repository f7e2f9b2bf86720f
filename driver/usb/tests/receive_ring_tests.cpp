// The ring between the USB reader and the dispatcher: frames come out whole
// and in order wherever they lie, also across the ring's end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "qbx/usb/frame_assembler.h"
#include "qbx/usb/receive_ring.h"

namespace qbx::usb {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(std::size_t dataBytes, std::uint8_t seed) {
  const std::size_t length = dataBytes + 2;
  Bytes b{0x80, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
          seed};
  for (std::size_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<std::uint8_t>(seed ^ i));
  return b;
}

Bytes TakeOne(ReceiveRing& ring) {
  Bytes out(kAssemblyBufferSize);
  out.resize(ring.Take(out.data(), out.size()));
  return out;
}

TEST(ReceiveRing, FramesAcrossTheEndComeOutIntact) {
  // Where the first frame starts: its type byte, or its length field, on the
  // last index or straddling the last and the first.
  struct Case {
    const char* name;
    std::size_t start;
  } cases[] = {
      {"length field at 0 and 1", ReceiveRing::kSize - 1},
      {"length field at the last index and 0", ReceiveRing::kSize - 2},
      {"length field on the last two indices", ReceiveRing::kSize - 3},
      {"frame body wraps", ReceiveRing::kSize - 16},
      {"from the start", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRing ring;
    ring.RestartAt(c.start);
    const Bytes a = Frame(30, 1);
    const Bytes b = Frame(5, 2);
    ASSERT_EQ(ring.TryAppend(a.data(), a.size()), ReceiveRing::Put::kAppended);
    ASSERT_EQ(ring.TryAppend(b.data(), b.size()), ReceiveRing::Put::kAppended);
    EXPECT_EQ(TakeOne(ring), a);
    EXPECT_EQ(TakeOne(ring), b);
    EXPECT_TRUE(TakeOne(ring).empty());
    EXPECT_EQ(ring.Used(), 0u);
  }
}

// Fills the ring with frames of the largest size until the next one does not
// fit; answers the frames appended.
std::vector<Bytes> Fill(ReceiveRing& ring) {
  std::vector<Bytes> in;
  for (std::uint8_t seed = 0;; ++seed) {
    Bytes big = Frame(kAssemblyBufferSize - 4, seed);
    if (ring.TryAppend(big.data(), big.size()) != ReceiveRing::Put::kAppended) break;
    in.push_back(std::move(big));
  }
  return in;
}

TEST(ReceiveRing, FullRingMakesTheProducerWaitAndLosesNothing) {
  ReceiveRing ring;
  std::vector<Bytes> in = Fill(ring);
  ASSERT_GE(in.size() * kAssemblyBufferSize, ReceiveRing::kSize - kAssemblyBufferSize);
  EXPECT_EQ(ring.Dropped(), 0u);
  // The producer's next frames wait for room; the consumer makes it.
  std::atomic<bool> stop{false};
  std::vector<Bytes> more;
  for (std::uint8_t seed = 200; seed < 203; ++seed)
    more.push_back(Frame(kAssemblyBufferSize - 4, seed));
  std::atomic<int> appended{0};
  std::thread producer([&] {
    for (const Bytes& f : more) {
      if (ring.Append(f.data(), f.size(), stop)) ++appended;
    }
  });
  // The producer waits before anything is taken.
  while (ring.Waits() == 0) std::this_thread::yield();
  std::vector<Bytes> out;
  while (out.size() < in.size() + more.size()) {
    Bytes got = TakeOne(ring);
    if (got.empty()) {
      std::this_thread::yield();
      continue;
    }
    out.push_back(std::move(got));
  }
  producer.join();
  in.insert(in.end(), more.begin(), more.end());
  EXPECT_EQ(out, in);
  EXPECT_EQ(appended.load(), 3);
  EXPECT_GE(ring.Waits(), 1u);
  EXPECT_EQ(ring.Dropped(), 0u);
}

TEST(ReceiveRing, StopEndsTheProducersWaitForRoom) {
  ReceiveRing ring;
  Fill(ring);
  std::atomic<bool> stop{false};
  const Bytes f = Frame(kAssemblyBufferSize - 4, 9);
  std::atomic<int> result{-1};
  std::thread producer([&] { result = ring.Append(f.data(), f.size(), stop) ? 1 : 0; });
  while (ring.Waits() == 0) std::this_thread::yield();
  stop = true;
  ring.WakeProducer();
  producer.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(ReceiveRing, RefusesBytesWhoseLengthFieldDisagrees) {
  ReceiveRing ring;
  Bytes lying = Frame(10, 5);
  lying[1] = 3;
  std::atomic<bool> stop{false};
  EXPECT_FALSE(ring.Append(lying.data(), lying.size(), stop));
  const Bytes tooShort{0x80, 0x00};
  EXPECT_EQ(ring.TryAppend(tooShort.data(), tooShort.size()), ReceiveRing::Put::kMalformed);
  EXPECT_EQ(ring.Used(), 0u);
  EXPECT_EQ(ring.Dropped(), 2u);
}

}  // namespace
}  // namespace qbx::usb
