// The ring between the USB reader and the dispatcher: frames come out whole
// and in order wherever they lie, also across the ring's end.
#include <gtest/gtest.h>

#include <cstdint>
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
      {"length field at 0 and 1", 4095},
      {"length field at 4095 and 0", 4094},
      {"length field at 4094 and 4095", 4093},
      {"frame body wraps", 4080},
      {"from the start", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiveRing ring;
    ring.RestartAt(c.start);
    const Bytes a = Frame(30, 1);
    const Bytes b = Frame(5, 2);
    ASSERT_TRUE(ring.Append(a.data(), a.size()));
    ASSERT_TRUE(ring.Append(b.data(), b.size()));
    EXPECT_EQ(TakeOne(ring), a);
    EXPECT_EQ(TakeOne(ring), b);
    EXPECT_TRUE(TakeOne(ring).empty());
    EXPECT_EQ(ring.Used(), 0u);
  }
}

TEST(ReceiveRing, FrameThatDoesNotFitIsDroppedAndLaterOnesStillFit) {
  ReceiveRing ring;
  const Bytes big = Frame(kAssemblyBufferSize - 4, 3);  // 4095 bytes
  ASSERT_TRUE(ring.Append(big.data(), big.size()));
  // One byte stays free: the write index never reaches the read index.
  const Bytes small = Frame(0, 4);
  EXPECT_FALSE(ring.Append(small.data(), small.size()));
  EXPECT_EQ(ring.Dropped(), 1u);
  EXPECT_EQ(TakeOne(ring), big);
  EXPECT_TRUE(ring.Append(small.data(), small.size()));
  EXPECT_EQ(TakeOne(ring), small);
}

TEST(ReceiveRing, RefusesBytesWhoseLengthFieldDisagrees) {
  ReceiveRing ring;
  Bytes lying = Frame(10, 5);
  lying[1] = 3;
  EXPECT_FALSE(ring.Append(lying.data(), lying.size()));
  const Bytes tooShort{0x80, 0x00};
  EXPECT_FALSE(ring.Append(tooShort.data(), tooShort.size()));
  EXPECT_EQ(ring.Used(), 0u);
}

}  // namespace
}  // namespace qbx::usb
