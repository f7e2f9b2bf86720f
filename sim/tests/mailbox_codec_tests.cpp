// Mailbox frames byte for byte: load frames read into mailbox state, update
// fields in their fixed order, and the frames the adapter sends about a
// mailbox, per family and byte order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/mailbox.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::Bytes;
using testing::Hex;

// Every field, so that a wrong one shows in the failure text.
std::string Describe(const MailboxSetup& s) {
  char text[512];
  std::snprintf(text, sizeof text,
                "type=%u tx=%d fA=%02X fB=%02X kind=%u ext=%d width=%u id=%08X mask=%08X "
                "j1708=%02X %02X %02X/%02X %02X extra=%02X extraValue=%08X bufferByte=%02X "
                "b1213=%02X chained=%02X offset=%04X length=%u A=%u B=%u C=%u inBuffer=%d",
                s.linkType, s.transmit, s.flagsA, s.flagsB, s.kind, s.extended, s.width, s.id,
                s.mask, s.j1708Id[0], s.j1708Id[1], s.j1708Id[2], s.j1708Mask[0], s.j1708Mask[1],
                s.extraByte, s.extraValue, s.bufferByte, s.byte1213, s.chained, s.offset, s.length,
                s.timingA, s.timingB, s.timingC, s.dataInBuffer);
  // The data is added outside the fixed buffer, because its size varies and snprintf would cut off
  // what does not fit.
  return std::string(text) + " data=[" + Hex(s.data) + "]";
}

// Leaves all other fields at their defaults, so each expected setup below lists just what its
// frame changes. Rows with FF FF as offset rely on the default offset being that same value.
MailboxSetup Base(std::uint8_t type, MailboxFamily family, bool transmit) {
  MailboxSetup s;
  s.linkType = type;
  s.family = family;
  s.transmit = transmit;
  return s;
}

// A load frame and the state it must give. The code is kept apart from the frame because it
// selects the layout: 0x42 for receive, 0x43 for transmit.
struct GoldenLoad {
  const char* name;
  std::uint8_t code;
  std::string frame;  // data bytes from d0
  MailboxSetup expected;
};

// Flags B 0x14 is kind 1 in the upper four bits plus 0x04 for extended. The mask stays 0, so no
// identifier bit has to match.
MailboxSetup J1939PassAll() {
  auto s = Base(3, MailboxFamily::kCan, false);
  s.flagsA = 0xF8;
  s.flagsB = 0x14;
  s.kind = 1;
  s.extended = true;
  s.length = 8;
  return s;
}

// The identifier 0x18EA17F9 travels shifted left by 3, as C7 50 BF C8. The extra byte 0x17 repeats
// the destination held in the identifier, and the data is the PGN with its low byte first.
MailboxSetup J1939OneShotRequest() {
  auto s = Base(3, MailboxFamily::kCan, true);
  s.flagsA = 0x10;
  s.flagsB = 0x15;
  s.kind = 1;
  s.extended = true;
  s.id = 0x18EA17F9;
  s.extraByte = 0x17;
  s.length = 3;
  s.timingB = 1;
  s.timingC = 1;
  s.data = {0xEC, 0xFE, 0x00};
  return s;
}

// The mask 0x7FF travels as FF E0 00 00. Without 0x04 in flags B the reader has to shift back by
// 21 rather than 3.
MailboxSetup Can11BitFilter() {
  auto s = Base(7, MailboxFamily::kCan, false);
  s.flagsA = 0x10 | 0x40 | 0x80;
  s.flagsB = 0x10;
  s.kind = 1;
  s.id = 0x11A;
  s.mask = 0x7FF;
  s.length = 8;
  return s;
}

// Offset and length are little-endian although the identifier is not: 0x1234 is 34 12, and 1785 is
// 0x06F9, sent as F9 06.
MailboxSetup CanBamReceive() {
  auto s = Base(14, MailboxFamily::kCan, false);
  s.flagsA = 0xF8;
  s.flagsB = 0x24;
  s.kind = 2;
  s.extended = true;
  s.offset = 0x1234;
  s.length = 1785;
  return s;
}

// Flags B 0x44 is kind 4 and extended with 0x01 clear. That clear bit alone makes dataInBuffer
// true and leaves data empty, although the length is 20. The offset 4589 is 0x11ED.
MailboxSetup CanTransportFromBuffer() {
  auto s = Base(3, MailboxFamily::kCan, true);
  s.flagsA = 0x14;
  s.flagsB = 0x44;
  s.kind = 4;
  s.extended = true;
  s.id = 0x18FECA00;
  s.extraByte = 0x21;
  s.offset = 4589;
  s.length = 20;
  s.timingA = 5;
  s.timingB = 1;
  s.timingC = 1;
  s.dataInBuffer = true;
  return s;
}

// Identifier and mask are little-endian and unshifted here: F1 10 6A 00 reads as 0x6A10F1.
MailboxSetup J1850Receive() {
  auto s = Base(2, MailboxFamily::kJ1850, false);
  s.flagsA = 0xF8;
  s.flagsB = 0x04;
  s.id = 0x6A10F1;
  s.mask = 0xFFFF00;
  s.length = 9;
  return s;
}

// Has a buffer offset, 508 or 0x01FC, and yet carries its data in the frame. Flags B decides where
// the data is, not the offset.
MailboxSetup J1850Transmit() {
  auto s = Base(2, MailboxFamily::kJ1850, true);
  s.flagsA = 0x30;
  s.flagsB = 0x05;
  s.id = 0x6811F1;
  s.offset = 508;
  s.length = 2;
  s.timingB = 1;
  s.timingC = 1;
  s.data = {0x01, 0x00};
  return s;
}

// Receive loads hold two identifier bytes, so the third stays 0. Offset 6375 is 0x18E7 and length
// 505 is 0x01F9.
MailboxSetup J1708Receive() {
  auto s = Base(1, MailboxFamily::kJ1708, false);
  s.flagsA = 0xF8;
  s.j1708Id = {0x80, 0x54, 0};
  s.j1708Mask = {0xFF, 0x00};
  s.offset = 6375;
  s.length = 505;
  return s;
}

// Here 0x40 in flags B means data in the buffer. A reader applying the CAN rule, a clear 0x01,
// would take J1708 loads with data for buffer loads as well.
MailboxSetup J1708TransmitFromBuffer() {
  auto s = Base(11, MailboxFamily::kJ1708, true);
  s.flagsA = 0x14;
  s.flagsB = 0x40;
  s.j1708Id = {0x03, 0xAC, 0x00};
  s.offset = 6881;
  s.length = 30;
  s.timingB = 10;
  s.timingC = 1;
  s.dataInBuffer = true;
  return s;
}

// Each of the extra value, extra byte and buffer byte has its own pattern, so that two swapped
// fields show up.
MailboxSetup ExtCanReceive() {
  auto s = Base(16, MailboxFamily::kExtCan, false);
  s.flagsA = 0xE1 | 0x08;
  s.flagsB = 0x14;
  s.kind = 1;
  s.width = 29;
  s.extended = true;
  s.id = 0x18FEF100;
  s.mask = 0x00FFFF00;
  s.extraValue = 0x11223344;
  s.extraByte = 0x55;
  s.bufferByte = 0x66;
  s.length = 8;
  return s;
}

// The frame ends in AA BB CC, but data is expected empty: the reader must require these three
// bytes and then not take them as the message. Width 11 leaves extended false.
MailboxSetup ExtCanTransmitFromBuffer() {
  auto s = Base(9, MailboxFamily::kExtCan, true);
  s.flagsA = 0x24;
  s.flagsB = 0x80;
  s.kind = 8;
  s.width = 11;
  s.id = 0x7E0;
  s.offset = 0x0100;
  s.length = 3;
  s.timingA = 1;
  s.dataInBuffer = true;
  return s;
}

// Flags B lacks 0x40, so the two bytes at the end are the data. The identifier is read as four
// bytes even at width 8.
MailboxSetup Link1213Transmit() {
  auto s = Base(13, MailboxFamily::kLink1213, true);
  s.flagsA = 0x21;
  s.flagsB = 0x02;
  s.byte1213 = 0x33;
  s.width = 8;
  s.id = 0xC133F1;
  s.length = 2;
  s.timingB = 50;
  s.timingC = 2;
  s.data = {0x3E, 0x01};
  return s;
}

// Length 260 is 0x0104, so both length bytes matter.
MailboxSetup Link1213Receive() {
  auto s = Base(12, MailboxFamily::kLink1213, false);
  s.flagsA = 0x81;
  s.width = 8;
  s.id = 0x80F110;
  s.mask = 0xFFFFFF;
  s.length = 260;
  return s;
}

// The first two rows are also used by index in the builder test below, so new rows belong after
// them.
const GoldenLoad kGoldenLoads[] = {
    // The RP1210 J1939 pass-all receive mailbox.
    {"J1939PassAllReceive", 0x42, "03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00",
     J1939PassAll()},
    // A one-shot request for PGN 0xFEEC from 0xF9 to 0x17.
    {"J1939OneShotTransmit", 0x43,
     "03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 01 00 EC FE 00",
     J1939OneShotRequest()},
    // 11 bits travel shifted by 21.
    {"Can11BitReceive", 0x42, "07 D0 10 23 40 00 00 FF E0 00 00 00 00 FF FF 08 00",
     Can11BitFilter()},
    {"CanBroadcastTransportReceive", 0x42, "0E F8 24 00 00 00 00 00 00 00 00 00 00 34 12 F9 06",
     CanBamReceive()},
    {"CanTransportTransmitDataInBuffer", 0x43,
     "03 05 00 00 00 14 44 C7 F6 50 00 21 00 ED 11 14 00 01 00 00 00 01 00",
     CanTransportFromBuffer()},
    {"J1850Receive", 0x42, "02 F8 04 F1 10 6A 00 00 FF FF 00 FF FF 09 00", J1850Receive()},
    {"J1850Transmit", 0x43, "02 00 00 00 00 30 05 F1 11 68 00 FC 01 02 00 01 00 00 00 01 00 01 00",
     J1850Transmit()},
    {"J1708Receive", 0x42, "01 F8 00 80 54 FF 00 E7 18 F9 01", J1708Receive()},
    {"J1708TransmitDataInBuffer", 0x43,
     "0B 00 00 00 00 14 40 FF 03 AC 00 E1 1A 1E 00 0A 00 00 00 01 00", J1708TransmitFromBuffer()},
    {"ExtCanReceive", 0x42, "10 E9 14 1D 00 F1 FE 18 00 FF FF 00 44 33 22 11 55 66 FF FF 08 00",
     ExtCanReceive()},
    // Ext CAN loads always append `length` bytes; flags B 0x01 clear on a buffer
    // mailbox says they are not the message.
    {"ExtCanTransmitDataInBuffer", 0x43,
     "09 01 00 00 00 24 80 0B E0 07 00 00 00 00 00 00 00 00 00 01 03 00 00 00 00 00 00 00 AA BB CC",
     ExtCanTransmitFromBuffer()},
    {"Link1213Transmit", 0x43,
     "0D 00 00 00 00 21 02 33 08 F1 33 C1 00 FF FF 02 00 32 00 00 00 02 00 3E 01",
     Link1213Transmit()},
    {"Link1213Receive", 0x42, "0C 81 00 08 10 F1 80 00 FF FF FF 00 FF FF 04 01", Link1213Receive()},
};

class SimMailboxLoad : public ::testing::TestWithParam<GoldenLoad> {};

// Comparing the descriptions instead of the setups makes a failure print both states in full, with
// the wrong field visible.
TEST_P(SimMailboxLoad, ReadsEveryFieldOfTheFamilyLayout) {
  const GoldenLoad& g = GetParam();
  const auto setup = ParseLoad(g.code, Bytes(g.frame));
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(Describe(*setup), Describe(g.expected));
}

INSTANTIATE_TEST_SUITE_P(Golden, SimMailboxLoad, ::testing::ValuesIn(kGoldenLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// Ties the builders to the golden rows: the engine tests trust them for their input, and an error
// in both builder and parser would otherwise cancel out. Fields not set here also pin the
// builders' defaults, such as type 3, kind 1 and length 8.
TEST(SimMailboxLoadBuilders, MatchTheGoldenFrames) {
  // The builders the engine tests use write the same bytes.
  testing::CanLoad passAll;
  passAll.flagsA = testing::kAllFields;
  // The golden text passes through Bytes and Hex so that its spacing cannot make a difference.
  EXPECT_EQ(Hex(passAll.Receive()), Hex(Bytes(kGoldenLoads[0].frame)));
  testing::CanLoad request;
  request.flagsA = testing::kReportEach;
  request.id = 0x18EA17F9;
  request.extra = 0x17;
  request.length = 3;
  request.data = {0xEC, 0xFE, 0x00};
  EXPECT_EQ(Hex(request.Transmit()), Hex(Bytes(kGoldenLoads[1].frame)));
}

// Most rows are a golden frame with its end cut off by one or more bytes. For transmit loads the
// required size depends on the length field: length 3 with only EC FE behind it is refused. The
// last row is a good frame under the code 0x48, which is an update and not a load.
TEST(SimMailboxLoadRefusal, RefusesWhatItCannotRead) {
  const struct {
    const char* name;
    std::uint8_t code;
    std::string frame;
  } cases[] = {
      {"NoMailboxesOnType48", 0x42, "30 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00"},
      {"CanReceiveOneByteShort", 0x42, "03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08"},
      {"CanTransmitDataMissing", 0x43,
       "03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 01 00 EC FE"},
      {"J1708ReceiveShort", 0x42, "01 F8 00 80 54 FF 00 E7 18 F9"},
      {"ExtCanTransmitAppendsTooLittle", 0x43,
       "09 01 00 00 00 24 80 0B E0 07 00 00 00 00 00 00 00 00 00 01 03 00 00 00 00 00 00 00 AA"},
      {"Link1213ReceiveShort", 0x42, "0C 81 00 08 10 F1 80 00 FF FF FF 00 FF FF 04"},
      {"NotALoadCode", 0x48, "03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseLoad(c.code, Bytes(c.frame)).has_value()) << c.name;
  }
}

// --- updates ---

struct UpdateCase {
  // One update applied to a known state. A field that the frame does not name must be the same in
  // before and after.
  const char* name;
  std::uint8_t code;
  MailboxSetup before;
  std::string frame;
  MailboxSetup after;
  bool transmitNow;
};

// Works on its own copy, so a shared base setup is never changed. The edit is a plain function
// pointer, so the lambdas passed in cannot capture anything.
MailboxSetup With(MailboxSetup s, void (*edit)(MailboxSetup&)) {
  edit(s);
  return s;
}

// A frame starts with link type, mailbox and field flags. In the flags, 0x02 announces the
// identifier and 0x40 asks to transmit now: 0x42 does both. Fields carry no tags, so one read at
// the wrong width would shift all that follow. Types 8 to 17 of the Ext layout and types 12 and 13
// have two flag bytes, low byte first.
const UpdateCase kUpdates[] = {
    // Every transmit field in its fixed order: B, C, A, identifier, offset,
    // length, data; then transmit now.
    {"CanTransmitAllFields", 0x49, J1939OneShotRequest(),
     "03 02 FF 64 00 00 00 05 00 0A 00 00 00 C7 F7 88 00 FF FF 02 00 AA BB",
     With(J1939OneShotRequest(),
          [](MailboxSetup& s) {
            // 64 00 00 00 is B, 05 00 is C and 0A 00 00 00 is A. The offset FF FF equals the one
            // already held, so it is read but does not show as a change.
            s.timingB = 100;
            s.timingC = 5;
            s.timingA = 10;
            s.id = 0x18FEF100;
            s.length = 2;
            s.data = {0xAA, 0xBB};
          }),
     true},
    {"J1850TransmitIdentifierLittleEndian", 0x49, J1850Transmit(), "02 00 02 F1 10 6A 00",
     With(J1850Transmit(), [](MailboxSetup& s) { s.id = 0x6A10F1; }), false},
    {"J1708TransmitThreeIdentifierBytesAndAZero", 0x49, J1708TransmitFromBuffer(),
     "0B 00 42 08 80 C3 00",
     With(J1708TransmitFromBuffer(),
          [](MailboxSetup& s) {
            // The fourth byte of the field is 0 and must be consumed without being stored.
            s.j1708Id = {0x08, 0x80, 0xC3};
          }),
     true},
    // Identifier bytes, then two zero bytes and the two mask bytes.
    {"J1708ReceiveIdentifierAndMask", 0x48, J1708Receive(), "01 00 12 82 00 00 00 FF F0",
     With(J1708Receive(),
          [](MailboxSetup& s) {
            // Only two identifier bytes are taken, and the two zero bytes must be passed over
            // before FF F0 is read as the mask.
            s.j1708Id[0] = 0x82;
            s.j1708Id[1] = 0x00;
            s.j1708Mask = {0xFF, 0xF0};
          }),
     false},
    {"CanReceiveMaskShifted", 0x48, Can11BitFilter(), "07 00 30 FF E0 00 00 00 01",
     With(Can11BitFilter(),
          [](MailboxSetup& s) {
            // FF E0 00 00 shifted back by 21 is the 0x7FF the mailbox already had, so a wrong
            // shift shows as a change. The length 00 01 is 0x100.
            s.mask = 0x7FF;
            s.length = 0x100;
          }),
     false},
    // Ext: 16-bit flags; width and identifier little-endian, then the extra
    // value and the option byte.
    {"ExtCanTransmitIdentifierExtraValueOptions", 0x49, ExtCanTransmitFromBuffer(),
     "09 00 02 09 1D 00 F1 FE 18 78 56 34 12 18",
     With(ExtCanTransmitFromBuffer(),
          [](MailboxSetup& s) {
            // Extended is not sent by itself but follows from the width, 0x1D or 29. The option
            // byte goes into the 0x18 bits of flags A and leaves the rest of 0x24 alone.
            s.width = 29;
            s.extended = true;
            s.id = 0x18FEF100;
            s.extraValue = 0x12345678;
            s.flagsA = 0x24 | 0x18;
          }),
     false},
    {"ExtCanReceiveOrder", 0x48, ExtCanReceive(),
     "10 03 12 09 1D 00 01 00 00 AA 00 00 00 10 0F 00 00 00",
     With(ExtCanReceive(),
          [](MailboxSetup& s) {
            // The mask comes last, after the option byte. The two frame bytes 12 09 are the flags
            // 0x0912.
            s.id = 0x100;
            s.extraValue = 0xAA;
            // Options replace the old ones instead of being added: 0xE9 loses its 0x08 and gains
            // 0x10, which makes 0xF1.
            s.flagsA = 0xF1;  // block options now 0x10 only
            s.mask = 0x0F;
          }),
     false},
    // 12/13: the 12/13 byte first, then width and identifier: 6 bytes.
    {"Link1213TransmitSixIdentifierBytes", 0x49, Link1213Transmit(),
     "0D 01 42 00 44 1D 04 03 02 01",
     With(Link1213Transmit(),
          [](MailboxSetup& s) {
            // The bytes are 44, then width 1D, then 04 03 02 01 as a little-endian identifier.
            // Flags 42 00 also ask to transmit now.
            s.byte1213 = 0x44;
            s.width = 29;
            s.extended = true;
            s.id = 0x01020304;
          }),
     true},
};

class SimMailboxUpdate : public ::testing::TestWithParam<UpdateCase> {};

// Parsing and applying are separate steps: ParseUpdate needs no mailbox, and ApplyUpdate writes
// the fields found into a setup. A refused frame therefore leaves the mailbox as it was.
TEST_P(SimMailboxUpdate, TakesTheFieldsInTheirOrder) {
  const UpdateCase& c = GetParam();
  const auto update = ParseUpdate(c.code, Bytes(c.frame));
  ASSERT_TRUE(update.has_value());
  MailboxSetup s = c.before;
  ApplyUpdate(s, *update);
  EXPECT_EQ(Describe(s), Describe(c.after));
  // The wish to transmit is part of the update and not of the mailbox state, so the description
  // cannot show it.
  EXPECT_EQ(update->transmitNow, c.transmitNow);
}

INSTANTIATE_TEST_SUITE_P(Table, SimMailboxUpdate, ::testing::ValuesIn(kUpdates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimMailboxUpdateRefusal, RefusesFieldsThatRunPastTheFrame) {
  // B needs four bytes and only three are left.
  EXPECT_FALSE(ParseUpdate(0x49, Bytes("03 02 FF 64 00 00")).has_value());
  // The second mask byte is missing, although the identifier before it is complete. The whole
  // update is refused, not just its last field.
  EXPECT_FALSE(ParseUpdate(0x48, Bytes("01 00 12 82 00 00 00 FF")).has_value());
  EXPECT_FALSE(ParseUpdate(0x49, Bytes("09 00 02")).has_value());  // Ext flags need 2 bytes
  EXPECT_FALSE(ParseUpdate(0x49, Bytes("30 00 40")).has_value());  // no mailboxes on 48
  // Data takes the rest of the frame, however long.
  const auto data = ParseUpdate(0x49, Bytes("03 00 41 01 02 03"));
  ASSERT_TRUE(data.has_value());
  // Flags 0x41 name the data but no length, so the end of the frame is the only thing that bounds
  // it.
  EXPECT_EQ(Hex(*data->data), "01 02 03");
}

// --- frames to the PC ---

struct DataCase {
  // A mailbox, a received message and the frame that must be sent for them.
  const char* name;
  MailboxSetup setup;
  MailboxMessage message;
  std::string frame;  // data bytes of the 0x04 frame
};

// Changes flags A alone, so rows built from the same setup differ only in which fields are
// delivered.
MailboxSetup Flags(MailboxSetup s, std::uint8_t flagsA) {
  s.flagsA = flagsA;
  return s;
}

// The J1708 identifier bytes come last and default to zero because the other families use id
// instead.
MailboxMessage Message(std::uint32_t ts, std::uint32_t id, bool ext, std::vector<std::uint8_t> data,
                       std::array<std::uint8_t, 2> j1708 = {}) {
  MailboxMessage m;
  m.timestamp = ts;
  m.id = id;
  m.extended = ext;
  m.data = std::move(data);
  m.j1708Id = j1708;
  return m;
}

// Must stay above kData, whose rows copy it during static initialisation. Within one source file
// that runs from top to bottom.
const std::vector<std::uint8_t> kEight{1, 2, 3, 4, 5, 6, 7, 8};

// In the standard flags 0x20 delivers the timestamp, 0x40 the identifier and 0x08 the length. 0xF8
// has all three, 0xD8 drops the timestamp, and 0xB0 drops identifier and length. Type, mailbox and
// data are sent in each row. Without a length the receiver has just the frame's end to go by.
const DataCase kData[] = {
    {"CanAllFields", J1939PassAll(), Message(10000, 0x18FEF100, true, kEight),
     "03 00 10 27 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08"},
    {"CanTimestampOmitted", Flags(J1939PassAll(), 0xD8), Message(10000, 0x18FEF100, true, kEight),
     "03 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08"},
    {"CanIdentifierAndLengthOmitted", Flags(J1939PassAll(), 0xB0),
     Message(10000, 0x18FEF100, true, {9, 9}), "03 00 10 27 00 00 09 09"},
    {"CanEverythingOmitted", Flags(J1939PassAll(), 0x10), Message(1, 2, true, kEight), "03 00"},
    {"Can11Bit", Can11BitFilter(), Message(5, 0x11A, false, {0xAB}), "07 00 23 40 00 00 AB"},
    {"J1850LittleEndian", J1850Receive(), Message(0x01020304, 0x6A10F1, false, {0x41}),
     "02 00 04 03 02 01 F1 10 6A 00 01 00 41"},
    {"J1708TwoIdentifierBytes", J1708Receive(), Message(7, 0, false, {0x11, 0x22}, {0x80, 0x54}),
     "01 00 07 00 00 00 80 54 02 00 11 22"},
    // Ext: timestamp, identifier and length big-endian.
    {"ExtBigEndian", ExtCanReceive(), Message(10000, 0x18FEF100, true, {0xAA, 0xBB}),
     "10 00 00 00 27 10 18 FE F1 00 00 02 AA BB"},
    {"ExtLengthOmitted", Flags(ExtCanReceive(), 0xE0), Message(1, 0x7E8, false, {0xAA}),
     "10 00 00 00 00 01 00 00 07 E8 AA"},
    {"Link1213DataOnly", Link1213Receive(), Message(1, 0x80F110, false, {0x7E, 0x00}),
     "0C 00 00 02 7E 00"},
};

class SimMailboxData : public ::testing::TestWithParam<DataCase> {};

// The mailbox number passed is 0, the second byte of each expected frame.
TEST_P(SimMailboxData, CarriesOnlyTheEnabledFieldsInTheirByteOrder) {
  const DataCase& c = GetParam();
  EXPECT_EQ(Hex(EncodeMailboxData(c.setup, 0, c.message)), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Table, SimMailboxData, ::testing::ValuesIn(kData),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer order is fixed and does not depend on the order of the mask bits: 0xA7 asks for all
// five fields, 0x01 for the data alone.
TEST(SimMailboxFrames, QueryAnswersFollowTheMaskOrder) {
  const MailboxMessage m = Message(0x01020304, 0x6A10F1, false, {0x41, 0x42});
  // Timestamp, identifier, offset, length, data.
  EXPECT_EQ(Hex(EncodeQueryAnswer(J1850Receive(), 3, 0xA7, m)),
            "02 03 04 03 02 01 F1 10 6A 00 FF FF 02 00 41 42");
  EXPECT_EQ(Hex(EncodeQueryAnswer(J1850Receive(), 3, 0x01, m)), "02 03 41 42");
  // 0x82 asks for identifier and offset: 80 54, then 6375 as E7 18. An empty message is fine when
  // its data is not asked for.
  EXPECT_EQ(Hex(EncodeQueryAnswer(J1708Receive(), 1, 0x82, Message(0, 0, false, {}, {0x80, 0x54}))),
            "01 01 80 54 E7 18");
  // The Ext setup gets a real offset because FF FF would read the same in either byte order. 12 34
  // shows that it is big-endian here.
  auto ext = ExtCanReceive();
  ext.offset = 0x1234;
  EXPECT_EQ(Hex(EncodeQueryAnswer(ext, 2, 0xA7, m)),
            "10 02 01 02 03 04 00 6A 10 F1 12 34 00 02 41 42");
}

// The arguments are link type, mailbox and timestamp. The type alone selects the byte order, and
// type 13 is sent big-endian like Ext type 8: 10000 is 10 27 00 00 on type 3 and 00 00 27 10 on
// type 8.
TEST(SimMailboxFrames, TransmitCompleteTimestampIsLittleEndianExceptExt) {
  EXPECT_EQ(Hex(EncodeTransmitComplete(3, 2, 10000)), "03 02 10 27 00 00");
  EXPECT_EQ(Hex(EncodeTransmitComplete(1, 0, 0x01020304)), "01 00 04 03 02 01");
  EXPECT_EQ(Hex(EncodeTransmitComplete(8, 2, 10000)), "08 02 00 00 27 10");
  EXPECT_EQ(Hex(EncodeTransmitComplete(13, 15, 0x01020304)), "0D 0F 01 02 03 04");
}

}  // namespace
}  // namespace qbx::sim
