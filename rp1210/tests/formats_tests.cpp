// The RP1210 byte formats and error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "formats.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The sampled codes include 128 and 163, the two ends of the range that has texts. The strings are
// compared whole, odd wording included, so tidying a text breaks this test.
TEST(Rp1210ErrorMsg, TextsAtTheEdgesAndTheOddOnesAreExact) {
  struct Case {
    short code;
    const char* text;
  };
  const Case cases[] = {
      {128, "RP1210 DLL not initialized"},         {145, "Transmit message returnVal"},
      {152, "Could not transmit address claimed"}, {162, "Hardware returnVal change"},
      {163, "INI file not in Windows Dir"},
  };
  for (const Case& c : cases) {
    char text[80];
    // With no zero byte in the buffer beforehand, the string comparison holds only if the call
    // writes its own terminator.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(RP1210_GetErrorMsg(c.code, text), 0) << c.code;
    EXPECT_STREQ(text, c.text) << c.code;
  }
}

TEST(Rp1210ErrorMsg, CodesWithoutTextLeaveTheBufferUntouched) {
  // 127 and 164 lie just outside the texts, so an off-by-one in the range check shows here.
  for (short code : {short{0}, short{127}, short{164}, short{254}, short{-1}}) {
    char text[8] = "keep!";
    EXPECT_EQ(RP1210_GetErrorMsg(code, text), kErrCodeNotFound) << code;
    EXPECT_STREQ(text, "keep!") << code;
  }
  // 129 has a text, so this result can come only from the null buffer, not from an unknown code.
  EXPECT_EQ(RP1210_GetErrorMsg(129, nullptr), kErrInvalidCommand);
}

TEST(Rp1210ErrorMsg, EveryTextFitsTheDocumentedBuffer) {
  for (int code = kFirstErrorWithText; code <= kLastErrorWithText; ++code) {
    // Must stop the test on null, because strlen below would read through it.
    ASSERT_NE(ErrorText(code), nullptr) << code;
    // At most 34 characters, leaving one of 35 bytes for the terminator. "Could not transmit
    // address claimed" has exactly 34, so no longer text may be added.
    EXPECT_LT(std::strlen(ErrorText(code)), 35u) << code;
  }
}

// Defaults to a single 29-bit frame. Tests of transport messages overwrite kind afterwards, and
// those of other identifier sizes pass a width.
ReceivedFrame Frame(std::uint8_t linkType, std::uint32_t id, const Bytes& data,
                    std::uint8_t width = 29) {
  ReceivedFrame f;
  f.linkType = linkType;
  f.identifierWidth = width;
  f.identifier = id;
  f.kind = 1;
  f.timestamp = 0x04030201;  // as the adapter sends it: 01 02 03 04
  f.data = data;
  return f;
}

Bytes Build(ProtocolKind kind, const ReceivedFrame& f, bool keepOrder = false) {
  Bytes out(kMaxReadMessage);
  // The builder writes into the full-size buffer before resize trims it to the returned length. A
  // refused frame returns 0 and so becomes an empty vector.
  out.resize(BuildReadMessage(kind, f, keepOrder, out.data()));
  return out;
}

TEST(Rp1210ReadFormat, J1939SingleFramesPdu1AndPdu2) {
  const Bytes data{0xAA, 0xBB};
  // Priority 6, PGN 0xEA00 (PDU1) from 0x25 to 0x17.
  const std::uint32_t pdu1 = (6u << 26) | (0xEAu << 16) | (0x17u << 8) | 0x25;
  // The identifier is 0x18EA1725. After the timestamp come the PGN, low byte first (00 EA 00),
  // priority 6, source 0x25 and destination 0x17, which is left out of the PGN.
  EXPECT_EQ(Build(ProtocolKind::kJ1939, Frame(3, pdu1, data)),
            (Bytes{4, 3, 2, 1, 0x00, 0xEA, 0x00, 6, 0x25, 0x17, 0xAA, 0xBB}));
  // PGN 0xFEF1 (PDU2) on data page 1: the PS byte stays, no destination.
  const std::uint32_t pdu2 = (3u << 26) | (1u << 24) | (0xFEu << 16) | (0xF1u << 8) | 0x00;
  EXPECT_EQ(Build(ProtocolKind::kJ1939, Frame(7, pdu2, data)),
            (Bytes{4, 3, 2, 1, 0xF1, 0xFE, 0x01, 3, 0x00, 0x00, 0xAA, 0xBB}));
}

TEST(Rp1210ReadFormat, J1939TransportMessages) {
  const Bytes data(20, 0x55);
  const std::uint32_t id = (7u << 26) | (0xEFu << 16) | (0x33u << 8) | 0x44;
  ReceivedFrame bam = Frame(3, id, data);
  bam.kind = 2;
  Bytes m = Build(ProtocolKind::kJ1939, bam);
  // 4 timestamp bytes, 6 header bytes and 20 data bytes. The size is asserted first because the
  // lines below index into the message.
  ASSERT_EQ(m.size(), 30u);
  // Priority 7 with 0x80 added.
  EXPECT_EQ(m[7], 0x87) << "bit 7 marks a broadcast message";
  EXPECT_EQ(m[4], 0x00);
  EXPECT_EQ(m[9], 0x33);
  // Connection mode: PGN as reported, destination the mailbox's address.
  ReceivedFrame cm = Frame(3, id, data);
  cm.kind = 4;
  cm.extraByte = 0x80;
  m = Build(ProtocolKind::kJ1939, cm);
  ASSERT_EQ(m.size(), 30u);
  // Unlike the broadcast above, the PS byte 0x33 stays in the PGN, the destination comes from
  // extraByte, and bit 7 of the priority byte is clear.
  EXPECT_EQ((Bytes{m[4], m[5], m[6], m[7], m[8], m[9]}), (Bytes{0x33, 0xEF, 0x00, 7, 0x44, 0x80}));
}

TEST(Rp1210ReadFormat, CanStandardAndExtended) {
  const Bytes data{1, 2, 3};
  // The identifier width selects the layout: 11 bits give a type byte 0 and two identifier bytes,
  // 29 bits a type byte 1 and four. Both put the high byte first.
  EXPECT_EQ(Build(ProtocolKind::kCan, Frame(3, 0x123, data, 11)),
            (Bytes{4, 3, 2, 1, 0, 0x01, 0x23, 1, 2, 3}));
  EXPECT_EQ(Build(ProtocolKind::kCanChannel2, Frame(7, 0x18FEF100, data, 29)),
            (Bytes{4, 3, 2, 1, 1, 0x18, 0xFE, 0xF1, 0x00, 1, 2, 3}));
}

TEST(Rp1210ReadFormat, J1708AndJ1850) {
  const Bytes data{0x10, 0x20};
  ReceivedFrame j1708 = Frame(1, 0, data);
  j1708.j1708Id[0] = 0x80;  // MID
  j1708.j1708Id[1] = 0xBE;  // the byte after it
  EXPECT_EQ(Build(ProtocolKind::kJ1708, j1708), (Bytes{4, 3, 2, 1, 0x80, 0xBE, 0x10, 0x20}));
  const Bytes j1850{9, 8};
  // Only the low three bytes of the identifier are written, high byte first; the top 0x00 is
  // dropped.
  EXPECT_EQ(Build(ProtocolKind::kJ1850, Frame(2, 0x00A1B2C3, j1850, 24)),
            (Bytes{4, 3, 2, 1, 3, 0, 2, 0, 0xA1, 0xB2, 0xC3, 9, 8}));
}

TEST(Rp1210ReadFormat, ReverseTimestampDevicesKeepTheAdapterOrder) {
  const Bytes none;
  // J1939 writes its timestamp together with its header.
  const std::uint32_t pdu2 = (3u << 26) | (1u << 24) | (0xFEu << 16) | (0xF1u << 8) | 0x00;
  const std::pair<ProtocolKind, ReceivedFrame> cases[] = {
      {ProtocolKind::kJ1708, Frame(1, 0, none)},
      {ProtocolKind::kJ1939Channel4, Frame(3, pdu2, none)},
  };
  for (const auto& [kind, frame] : cases) {
    const Bytes m = Build(kind, frame, true);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ((Bytes{m[0], m[1], m[2], m[3]}), (Bytes{1, 2, 3, 4})) << static_cast<int>(kind);
  }
  // Only the timestamp changes order; the PGN and the rest of the header stay as in the default
  // format.
  EXPECT_EQ(Build(ProtocolKind::kJ1939, Frame(3, pdu2, none), true),
            (Bytes{1, 2, 3, 4, 0xF1, 0xFE, 0x01, 3, 0x00, 0x00}));
}

TEST(Rp1210ReadFormat, OversizeOrForeignFramesBuildNothing) {
  EXPECT_TRUE(Build(ProtocolKind::kJ1939, Frame(3, 0, Bytes(9))).empty()) << "single frame of 9";
  // One byte more than a J1939 transport message can carry: 255 packets of 7 bytes make 1785.
  const Bytes big(1786);
  ReceivedFrame transport = Frame(3, 0, big);
  // Without this the frame would be refused as an oversize single frame, and the transport limit
  // would go untested.
  transport.kind = 2;
  EXPECT_TRUE(Build(ProtocolKind::kJ1939, transport).empty());
  EXPECT_TRUE(Build(ProtocolKind::kJ1708, Frame(1, 0, Bytes(506))).empty());
  EXPECT_TRUE(Build(ProtocolKind::kJ1850, Frame(2, 0, Bytes(509), 24)).empty());
  EXPECT_TRUE(Build(ProtocolKind::kJ1708, Frame(3, 0, Bytes(2))).empty())
      << "CAN frame, J1708 context";
  EXPECT_TRUE(Build(ProtocolKind::kJ1939, Frame(9, 0, Bytes(2))).empty()) << "unknown link type";
}

TEST(Rp1210SendFormat, LimitsAndFixedHeads) {
  struct Case {
    ProtocolKind kind;
    int length;
    std::uint8_t first;
    short expected;
  };
  // Lengths include the head. J1939 allows 6 + 1785 = 1791. CAN allows 1 + 2 + 8 = 11 with a
  // standard identifier and 1 + 4 + 8 = 13 with an extended one, so 12 fails for first byte 0 or
  // '0'. Messages too short for their head get the same error as those too long.
  const Case cases[] = {
      {ProtocolKind::kJ1939, 1791, 0, 0},
      {ProtocolKind::kJ1939, 1792, 0, kErrMessageTooLong},
      {ProtocolKind::kJ1939Channel3, 6, 0, 0},
      {ProtocolKind::kJ1939, 5, 0, kErrMessageTooLong},  // shorter than its head
      {ProtocolKind::kJ1939, -1, 0, kErrMessageTooLong},
      {ProtocolKind::kJ1708, 508, 0, 0},
      {ProtocolKind::kJ1708, 509, 0, kErrMessageTooLong},
      {ProtocolKind::kJ1708, 2, 0, kErrMessageTooLong},
      {ProtocolKind::kCan, 11, '0', 0},
      {ProtocolKind::kCan, 12, '0', kErrMessageTooLong},
      {ProtocolKind::kCan, 12, 0, kErrMessageTooLong},
      {ProtocolKind::kCan, 13, 1, 0},
      {ProtocolKind::kCan, 14, 1, kErrMessageTooLong},
      {ProtocolKind::kCan, 2, 0, kErrMessageTooLong},
      {ProtocolKind::kCanChannel4, 4, 1, kErrMessageTooLong},
      {ProtocolKind::kCan, 0, 0, kErrMessageTooLong},
      {ProtocolKind::kJ1850, 514, 3, 0},
      {ProtocolKind::kJ1850, 515, 3, kErrMessageTooLong},
      {ProtocolKind::kJ1850, 10, 2, kErrIniFileNotInWinDir},
      {ProtocolKind::kJ1850, 5, 3, kErrMessageTooLong},
  };
  for (const Case& c : cases) {
    // Larger than the longest length in the table, so even the refused lengths describe memory
    // that exists.
    Bytes message(2000, 0);
    message[0] = c.first;
    EXPECT_EQ(ValidateSendMessage(c.kind, message.data(), c.length), c.expected)
        << "kind " << static_cast<int>(c.kind) << " length " << c.length;
  }
  EXPECT_EQ(ValidateSendMessage(ProtocolKind::kJ1939, nullptr, 8), kErrMessageTooLong);
}

TEST(Rp1210SendFormat, J1939IdentifierKeepsItsFieldsApart) {
  // PDU1 PGN given with a PS byte: the destination still wins.
  const std::uint8_t pdu1[] = {0x12, 0xEA, 0x00, 0x06, 0x25, 0x17};
  // PGN byte 0x12 is discarded and the last byte, 0x17, takes its place, giving 0x18EA1725.
  EXPECT_EQ(J1939SendIdentifier(pdu1), (6u << 26) | (0xEAu << 16) | (0x17u << 8) | 0x25);
  // How/priority bits 3-7 and PGN byte 2 bits 2-7 stay out of the identifier.
  const std::uint8_t pdu2[] = {0xF1, 0xFE, 0xFD, 0x86, 0x00, 0x99};
  // 0xFD contributes only its low two bits, 01, and 0x86 only its low three, 6. The destination
  // 0x99 is ignored because a PDU2 PGN uses that position for its own low byte, 0xF1.
  EXPECT_EQ(J1939SendIdentifier(pdu2), (6u << 26) | (1u << 24) | (0xFEu << 16) | (0xF1u << 8));
}

TEST(Rp1210SendFormat, ProtectAddressDataIsExactlyTenBytes) {
  // Byte 0 is the address, bytes 1 to 8 the name, and byte 9 the wait flag, where 0 means wait.
  const std::uint8_t data[10] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0};
  ProtectAddress p;
  ASSERT_TRUE(ParseProtectAddress(data, 10, p));
  EXPECT_EQ(p.address, 0x80);
  EXPECT_EQ(p.name[7], 8);
  EXPECT_TRUE(p.waitForClaim);
  // Nine bytes would hold the address and name but no wait flag, so the parse fails instead of
  // assuming one.
  EXPECT_FALSE(ParseProtectAddress(data, 9, p));
  EXPECT_FALSE(ParseProtectAddress(nullptr, 10, p));
}

}  // namespace
}  // namespace qbx::rp1210
