// Wire encoding of adapter frames in both framings, checked byte for byte
// against worked examples, and the checks that refuse broken frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/sim/frames.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::TextBytes;

// Chooses the encoder and decoder pair for a row, since the serial length field differs by
// direction. For PC frames it is data + 2 in both framings. For adapter frames it is data + 2 on
// USB and data + 3 on serial, where the checksum is counted too.
enum class Side { kPc, kAdapter };

// One frame with its expected bytes in both framings. The expected strings are compared as text
// with the output of Hex, so they need upper-case digits and single spaces.
struct WorkedExample {
  const char* name;
  Side side;
  std::uint8_t type;
  std::uint8_t code;
  std::vector<std::uint8_t> data;
  std::string usb;
  std::string serial;
};

// Lengths and checksums are written out by hand, not computed, so the codec is not tested against
// itself. The length is little-endian and follows the type byte. The serial checksum makes all
// bytes add up to 0 modulo 256: 80 + 02 + 00 + 20 is A2, so the last byte is 5E.
std::vector<WorkedExample> WorkedExamples() {
  const std::string version = "Varnholt,,5.0.0,3.02.04,BUF32768";
  // The text itself may be shared by data and expectation, but a change to it also needs new
  // lengths 0x23 and 0x24 and a new checksum 0x11 in its row.
  const std::string versionHex = Hex(TextBytes(version));
  return {
      {"CheckDataLink", Side::kPc, 0x80, 0x20, {}, "80 02 00 20", "80 02 00 20 5E"},
      {"GoToLoader", Side::kPc, 0x80, 0x31, {}, "80 02 00 31", "80 02 00 31 4D"},
      {"AckOfVersionQuery",
       Side::kAdapter,
       0xC0,
       0x20,
       {0x00},
       "C0 03 00 20 00",
       "C0 04 00 20 00 1C"},
      {"AckOfLoadMailbox2",
       Side::kAdapter,
       0xC0,
       0x43,
       {0x02},
       "C0 03 00 43 02",
       "C0 04 00 43 02 F7"},
      {"NakOfLoadNoMailbox",
       Side::kAdapter,
       0xC0,
       0x42,
       {0xFF},
       "C0 03 00 42 FF",
       "C0 04 00 42 FF FB"},
      {"TimerValue10000", Side::kAdapter, 0x80, 0x15, Bytes("10 27 00 00"),
       "80 06 00 15 10 27 00 00", "80 07 00 15 10 27 00 00 2D"},
      {"VersionText", Side::kAdapter, 0x80, 0x20, TextBytes(version), "80 23 00 20 " + versionHex,
       "80 24 00 20 " + versionHex + " 11"},
      {"J1939PassAllReceiveLoad", Side::kPc, 0x80, 0x42,
       Bytes("03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00"),
       "80 13 00 42 03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00",
       "80 13 00 42 03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00 16"},
      {"OneShotJ1939TransmitLoad", Side::kPc, 0x80, 0x43,
       Bytes("03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 01 00 EC FE 00"),
       "80 1C 00 43 03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 01 00 EC FE 00",
       "80 1C 00 43 03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 01 00 EC FE 00 "
       "57"},
      {"MailboxData", Side::kAdapter, 0x80, 0x04,
       Bytes("03 00 10 27 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08"),
       "80 16 00 04 03 00 10 27 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08",
       "80 17 00 04 03 00 10 27 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08 B9"},
      {"TransmitComplete", Side::kAdapter, 0x80, 0x22, Bytes("03 02 10 27 00 00"),
       "80 08 00 22 03 02 10 27 00 00", "80 09 00 22 03 02 10 27 00 00 19"},
  };
}

class SimFramesWorkedExample : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(SimFramesWorkedExample, EncodesAndDecodesByteExactInBothFramings) {
  const WorkedExample& ex = GetParam();
  for (Framing framing : {Framing::kUsb, Framing::kSerial}) {
    // Names the framing in a failure message, as one test instance runs both.
    SCOPED_TRACE(framing == Framing::kUsb ? "usb" : "serial");
    const std::string& expected = framing == Framing::kUsb ? ex.usb : ex.serial;
    const auto encode = ex.side == Side::kPc ? EncodePcFrame : EncodeAdapterFrame;
    EXPECT_EQ(Hex(encode(framing, ex.type, ex.code, ex.data)), expected);

    const auto decode = ex.side == Side::kPc ? DecodePcFrame : DecodeAdapterFrame;
    // Decoding starts from the expected bytes rather than the encoder's output, so an error made
    // the same way in both directions still fails.
    const auto frame = decode(framing, Bytes(expected));
    ASSERT_TRUE(frame.has_value());
    // The same Frame must come out of both framings: length and checksum belong to the wire and
    // leave no trace in it.
    EXPECT_EQ(*frame, (Frame{ex.type, ex.code, ex.data}));
  }
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Worked, SimFramesWorkedExample, ::testing::ValuesIn(WorkedExamples()),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenPcFrame {
  const char* name;
  Framing framing;
  std::string wire;
};

class SimFramesBrokenPcFrame : public ::testing::TestWithParam<BrokenPcFrame> {};

// Each row breaks one rule. 5F is one above the right checksum 5E. In LengthClaimsLess the
// checksum is right for all the bytes sent, yet length 2 ends the frame before the byte 01.
// LengthBelowCode has length 1, which leaves no room for the code.
TEST_P(SimFramesBrokenPcFrame, IsRefused) {
  EXPECT_FALSE(DecodePcFrame(GetParam().framing, Bytes(GetParam().wire)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimFramesBrokenPcFrame,
    ::testing::Values(BrokenPcFrame{"SerialBadChecksum", Framing::kSerial, "80 02 00 20 5F"},
                      BrokenPcFrame{"SerialChecksumMissing", Framing::kSerial, "80 02 00 20"},
                      BrokenPcFrame{"UsbTrailingByte", Framing::kUsb, "80 02 00 20 5E"},
                      BrokenPcFrame{"LengthClaimsMore", Framing::kUsb, "80 05 00 20 01"},
                      BrokenPcFrame{"LengthClaimsLess", Framing::kSerial, "80 02 00 33 01 4A"},
                      BrokenPcFrame{"LengthBelowCode", Framing::kUsb, "80 01 00"},
                      BrokenPcFrame{"HeaderOnly", Framing::kSerial, "80 02"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit applies to the frame without its checksum: 4195 data bytes plus 4 for type, length and
// code give 4199. Both framings therefore take the same amount of data, although the serial frame
// is 4200 bytes long.
TEST(SimFrames, PcFrameAtTheFrameAreaLimitIsAccepted) {
  const std::vector<std::uint8_t> data(4195, 0xAB);  // count 4199 before the checksum
  for (Framing framing : {Framing::kUsb, Framing::kSerial}) {
    const auto wire = EncodePcFrame(framing, 0x80, 0x0A, data);
    EXPECT_EQ(wire.size(), framing == Framing::kUsb ? 4199u : 4200u);
    EXPECT_TRUE(DecodePcFrame(framing, wire).has_value());
    // One data byte more makes 4200 before the checksum, which must be refused in both framings.
    std::vector<std::uint8_t> bigger(4196, 0xAB);
    EXPECT_FALSE(DecodePcFrame(framing, EncodePcFrame(framing, 0x80, 0x0A, bigger)).has_value());
  }
}

TEST(SimFrames, AdapterFrameLimitsPerFraming) {
  // Serial: the length field (data + 3) may be at most 2049.
  EXPECT_TRUE(AdapterFrameFits(Framing::kSerial, 2046));
  EXPECT_FALSE(AdapterFrameFits(Framing::kSerial, 2047));
  // The wire size is the length field plus 2, worked out from the first three bytes alone: 0x0801
  // is 2049, so 2051 bytes. A result of 0 means that the length is not possible, as for 0x0802 in
  // the next check.
  EXPECT_EQ(AdapterFrameWireSize(Framing::kSerial, Bytes("80 01 08")), 2051u);
  EXPECT_EQ(AdapterFrameWireSize(Framing::kSerial, Bytes("80 02 08")), 0u);
  // USB: the whole frame (data + 4) fits 4095 bytes.
  EXPECT_TRUE(AdapterFrameFits(Framing::kUsb, 4091));
  EXPECT_FALSE(AdapterFrameFits(Framing::kUsb, 4092));
  // 0x0FFD is 4093, and 4093 + 2 just reaches 4095. 0x0FFE would make 4096.
  EXPECT_EQ(AdapterFrameWireSize(Framing::kUsb, Bytes("80 FD 0F")), 4095u);
  EXPECT_EQ(AdapterFrameWireSize(Framing::kUsb, Bytes("80 FE 0F")), 0u);
  // The serial length field counts the checksum: 2 would leave no code byte.
  EXPECT_EQ(AdapterFrameWireSize(Framing::kSerial, Bytes("C0 02 00")), 0u);
  // On USB there is no checksum to count, so length 2 is a complete frame with a code and no data.
  EXPECT_EQ(AdapterFrameWireSize(Framing::kUsb, Bytes("C0 02 00")), 4u);
}

TEST(SimFrames, AssemblerCutsAStreamIntoFrames) {
  PcFrameAssembler assembler(Framing::kSerial);
  const auto version = Bytes("80 02 00 20 5E");
  const auto timer = Bytes("80 02 00 15 69");
  // Noise first, a frame split over two feeds, then two frames in one feed.
  std::vector<std::uint8_t> stream = Bytes("00 13 7F");
  // Only the type and the low length byte arrive in the first feed, so the assembler must keep
  // them until the length can be read.
  stream.insert(stream.end(), version.begin(), version.begin() + 2);
  auto frames = assembler.Feed(stream);
  EXPECT_TRUE(frames.empty());

  std::vector<std::uint8_t> rest(version.begin() + 2, version.end());
  rest.insert(rest.end(), timer.begin(), timer.end());
  rest.insert(rest.end(), version.begin(), version.end());
  frames = assembler.Feed(rest);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], version);
  EXPECT_EQ(frames[1], timer);
  EXPECT_EQ(frames[2], version);
  // Only the three noise bytes count as skipped. The two bytes held over between the feeds belong
  // to a frame and do not.
  EXPECT_EQ(assembler.SkippedBytes(), 3u);
}

TEST(SimFrames, AssemblerResynchronisesAfterAnImpossibleLength) {
  PcFrameAssembler assembler(Framing::kUsb);
  // 0x80 followed by a length of 0 is no frame start; the real frame follows.
  auto frames = assembler.Feed(Bytes("80 00 00 C0 02 00 49"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Hex(frames[0]), "C0 02 00 49");
  // The false start and both of its zero length bytes are dropped, and the search goes on within
  // the same feed.
  EXPECT_EQ(assembler.SkippedBytes(), 3u);
}

}  // namespace
}  // namespace qbx::sim
