/*
 * Builds command frames byte by byte in a FrameRecord and checks the bytes that result.
 * BeginCommand lays down the four header bytes, the append calls put data behind them, and
 * FinishCommand fills in the length and adds the checksum; they have to be called in that order.
 * The last test looks at the other direction: which kind of adapter frame a first byte announces,
 * and where the payload of a received frame ends.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/platform/byte_order.h"

namespace qbx::driver {
namespace {

// Sums modulo 256 with the checksum included, so a completed frame gives 0.
std::uint8_t SumOf(const FrameRecord& f) {
  return static_cast<std::uint8_t>(std::accumulate(f.frame, f.frame + f.count, 0u));
}

TEST(DriverFrame, FinishCommandCompletesLengthAndChecksum) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4150}}) {
    SCOPED_TRACE(n);
    FrameRecord f{};
    BeginCommand(f, kCommandFrame, 0x0A);
    const std::vector<std::uint8_t> data(n, 0x5A);
    ASSERT_TRUE(AppendBytes(f, data.data(), data.size()));
    ASSERT_TRUE(FinishCommand(f));
    EXPECT_EQ(std::size_t{f.count}, n + 5);
    // The length field leaves out the frame's first three bytes: 4150 data bytes make a frame of
    // 4155 and a length of 4152.
    EXPECT_EQ(std::size_t{plat::Le16(f.frame + 1)}, n + 2);
    EXPECT_EQ(SumOf(f), 0);
  }
}

TEST(DriverFrame, VersionQueryIsExactlyItsFiveBytes) {
  FrameRecord f{};
  BeginCommand(f, kCommandFrame, 0x20);
  ASSERT_TRUE(FinishCommand(f));
  // 0x80 + 0x02 + 0x00 + 0x20 is 0xA2, and 0x5E brings it to 0x100, which is 0 in one byte.
  EXPECT_EQ(std::vector<std::uint8_t>(f.frame, f.frame + f.count),
            (std::vector<std::uint8_t>{0x80, 0x02, 0x00, 0x20, 0x5E}));
}

TEST(DriverFrame, CommandsNeverOutgrowTheFrameArea) {
  FrameRecord f{};
  BeginCommand(f, kCommandFrame, 0x0A);
  // With the four header bytes this fills the frame to exactly kMaxCommandCount.
  std::vector<std::uint8_t> data(kMaxCommandCount - 4, 1);
  ASSERT_TRUE(AppendBytes(f, data.data(), data.size()));
  EXPECT_FALSE(AppendByte(f, 1)) << "the last byte of the area belongs to the checksum";
  EXPECT_EQ(std::size_t{f.count}, kMaxCommandCount);
  ASSERT_TRUE(FinishCommand(f));
  EXPECT_EQ(std::size_t{f.count}, kFrameAreaSize);
  EXPECT_FALSE(FinishCommand(f)) << "a completed full frame has no room for a second checksum";

  FrameRecord tooShort{};
  tooShort.count = 3;
  EXPECT_FALSE(FinishCommand(tooShort));
}

TEST(DriverFrame, AppendedFieldsAreLittleEndianAndTheRecordTravelsInTheHeader) {
  FrameRecord f{};
  int record = 0;
  BeginCommand(f, kUnacknowledgedFrame, 0x49, &record);
  ASSERT_TRUE(AppendU16(f, 0x1234));
  ASSERT_TRUE(AppendU32(f, 0xA1B2C3D4));
  EXPECT_EQ(+f.record, &record);
  // The frame is not finished here, so its two length bytes are still 0.
  EXPECT_EQ(std::vector<std::uint8_t>(f.frame, f.frame + f.count),
            (std::vector<std::uint8_t>{0xC0, 0, 0, 0x49, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(DriverFrame, AdapterFrameKindsAndPayloadEnd) {
  // The top two bits of the first byte decide, so both ends of each range are tried.
  EXPECT_EQ(KindOfAdapterFrame(0x00), AdapterFrameKind::kIgnored);
  EXPECT_EQ(KindOfAdapterFrame(0x7F), AdapterFrameKind::kIgnored);
  EXPECT_EQ(KindOfAdapterFrame(0x80), AdapterFrameKind::kResponse);
  EXPECT_EQ(KindOfAdapterFrame(0xBF), AdapterFrameKind::kResponse);
  EXPECT_EQ(KindOfAdapterFrame(0xC0), AdapterFrameKind::kAcknowledgement);
  EXPECT_EQ(KindOfAdapterFrame(0xFF), AdapterFrameKind::kAcknowledgement);
  // The same data: 4 header bytes + 3 data bytes, with and without a checksum.
  EXPECT_EQ(PayloadEnd(7, false), 7u);
  EXPECT_EQ(PayloadEnd(8, true), 7u);
  EXPECT_EQ(PayloadEnd(9999, false), kFrameAreaSize) << "never beyond the frame area";
}

}  // namespace
}  // namespace qbx::driver
